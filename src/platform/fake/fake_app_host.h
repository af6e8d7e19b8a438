// The fake application host is the in-memory host, which tests drive through its controls.
#pragma once

#include "platform/in_memory_app_host.h"

namespace tallowby::platform::fake {

using FakeAppHost = platform::InMemoryAppHost;

}  // namespace tallowby::platform::fake
