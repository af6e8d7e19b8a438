// The bundle of platform facilities handed to the core at start-up.
#pragma once

#include "platform/app_host.h"
#include "platform/clipboard.h"
#include "platform/global_shortcuts.h"
#include "platform/opener.h"
#include "platform/shared_section.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace tallowby::platform {

struct Platform {
  AppHost& app;
  System& system;
  Opener& opener;
  GlobalShortcuts& global_shortcuts;
  Clipboard& clipboard;
  Windows& windows;
  SharedMemory& shared_memory;
};

}  // namespace tallowby::platform
