// The bundle of platform facilities handed to the core at start-up.
#pragma once

#include "platform/app_host.h"
#include "platform/secret_store.h"
#include "platform/system.h"

namespace tallowby::platform {

struct Platform {
  AppHost& app;
  System& system;
  SecretStore& secret_store;
};

}  // namespace tallowby::platform
