// What a call to the service needs from the program: where the service is, the facilities the
// call uses and the runtime its requests run on.
#pragma once

#include <string>

#include "platform/platform.h"
#include "support/runtime.h"

namespace tallowby::ai_access {

struct ServiceConfig {
  std::string base_url = TALLOWBY_SERVICE_BASE_URL;
};

struct ServiceAccess {
  platform::Platform& platform;
  support::Runtime& runtime;
  ServiceConfig config;
};

}  // namespace tallowby::ai_access
