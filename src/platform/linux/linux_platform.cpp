#include "platform/linux/linux_platform.h"

namespace tallowby::platform::linux_os {

LinuxPlatform::LinuxPlatform(AppHost& host) : bundle_{host, system_, secret_store_} {}

}  // namespace tallowby::platform::linux_os
