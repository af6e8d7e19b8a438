#include "platform/linux/linux_platform.h"

namespace tallowby::platform::linux_os {

LinuxPlatform::LinuxPlatform(AppHost& host) : bundle_{host, system_, clipboard_, windows_, shared_memory_, accessibility_, input_} {}

}  // namespace tallowby::platform::linux_os
