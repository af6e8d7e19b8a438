#include "platform/linux/linux_platform.h"

namespace tallowby::platform::linux_os {

LinuxPlatform::LinuxPlatform(AppHost& host)
    : global_shortcuts_(host),
      bundle_{host, system_, opener_, global_shortcuts_, clipboard_, windows_, shared_memory_} {}

}  // namespace tallowby::platform::linux_os
