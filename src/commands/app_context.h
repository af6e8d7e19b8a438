// What every command body can reach: the platform, the async runtime, the managed states and
// where the service is. The modules below take only the parts they use, made here.
#pragma once

#include "ai_access/service_access.h"
#include "glint/assist.h"
#include "platform/platform.h"
#include "support/managed_states.h"
#include "support/runtime.h"

namespace tallowby {

struct AppContext {
  platform::Platform& platform;
  support::Runtime& runtime;
  support::ManagedStates& states;
  ai_access::ServiceConfig service;

  ai_access::ServiceAccess service_access() const { return {platform, runtime, service}; }
  // The assist's parts; its states must have been registered.
  glint::Assist assist();
};

}  // namespace tallowby
