// What every command body can reach: the platform, the async runtime, the managed states and
// the settings fixed when the program was built.
#pragma once

#include <string>

#include "managed_states.h"
#include "platform/platform.h"
#include "support/runtime.h"

namespace tallowby {

struct ServiceConfig {
  std::string base_url = TALLOWBY_SERVICE_BASE_URL;
};

struct AppContext {
  platform::Platform& platform;
  support::Runtime& runtime;
  ManagedStates& states;
  ServiceConfig service;
};

}  // namespace tallowby
