// The bundle of platform facilities handed to the core at start-up.
#pragma once

#include "platform/app_host.h"
#include "platform/global_shortcuts.h"
#include "platform/opener.h"
#include "platform/system.h"

namespace tallowby::platform {

struct Platform {
  AppHost& app;
  System& system;
  Opener& opener;
  GlobalShortcuts& global_shortcuts;
};

}  // namespace tallowby::platform
