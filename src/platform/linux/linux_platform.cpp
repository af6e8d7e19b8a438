/*
 * Constructs the Linux platform and wires its facilities into the bundle handed to the core.
 */
#include "platform/linux/linux_platform.h"

namespace tallowby::platform::linux_os {

// Only the hotkey and single-instance services take the host; the bundle gets references to all
// members.
LinuxPlatform::LinuxPlatform(AppHost& host)
    : global_shortcuts_(host),
      single_instance_(host),
      bundle_{host,          system_,        opener_, global_shortcuts_, clipboard_, windows_, shared_memory_, ocr_,
              secret_store_, accessibility_, input_,  single_instance_,  documents_, http_,    digests_,
              source_files_} {}

}  // namespace tallowby::platform::linux_os
