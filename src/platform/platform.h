// The bundle of platform facilities handed to the core at start-up.
#pragma once

#include "platform/accessibility.h"
#include "platform/app_host.h"
#include "platform/clipboard.h"
#include "platform/digests.h"
#include "platform/documents.h"
#include "platform/global_shortcuts.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/opener.h"
#include "platform/ocr.h"
#include "platform/secret_store.h"
#include "platform/shared_section.h"
#include "platform/single_instance.h"
#include "platform/source_files.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace tallowby::platform {

// Holds only references, so it owns none of these facilities: each object must exist before the
// bundle is built and outlive every use of it. The members are bound once, in this order, by
// aggregate initialisation; a Platform can be copied but not reassigned.
struct Platform {
  AppHost& app;
  System& system;
  Opener& opener;
  GlobalShortcuts& global_shortcuts;
  Clipboard& clipboard;
  Windows& windows;
  // Opens sections; each section it returns is owned by its caller, not by this bundle.
  SharedMemory& shared_memory;
  Ocr& ocr;
  SecretStore& secret_store;
  Accessibility& accessibility;
  Input& input;
  SingleInstance& single_instance;
  Documents& documents;
  Http& http;
  Digests& digests;
  SourceFiles& source_files;
};

}  // namespace tallowby::platform
