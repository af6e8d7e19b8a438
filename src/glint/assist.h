// What the assist's hooks and attempts work with: the platform, the runtime attempts run on, the
// service they ask, and the assist's own states. Each member outlives every attempt, so the
// value itself is small and copied into every task and posted call.
#pragma once

#include "ai_access/service_access.h"
#include "platform/platform.h"
#include "support/runtime.h"

namespace tallowby::glint {

class GlintController;
class GlintPositionSaves;
class UiaWorker;

struct Assist {
  platform::Platform& platform;
  support::Runtime& runtime;
  const ai_access::ServiceConfig& service;
  GlintController& controller;
  GlintPositionSaves& positions;
  UiaWorker& worker;

  ai_access::ServiceAccess service_access() const { return {platform, runtime, service}; }
};

}  // namespace tallowby::glint
