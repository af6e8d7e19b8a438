// Shared sections as POSIX shared memory, per user: the section and its lock are two objects
// named with the user id, mode 0600, and refused unless owned by the user with the right size.
// The lock is a process-shared robust mutex, so a holder that dies cannot leave it locked.
#pragma once

#include "platform/shared_section.h"

namespace tallowby::platform::linux_os {

class LinuxSharedMemory : public SharedMemory {
 public:
  std::unique_ptr<SharedSection> open_section(std::string_view section_name, std::string_view lock_name,
                                              std::size_t size) override;
};

// The shared-memory object name of `name` for the calling user.
std::string user_object_name(std::string_view name);

}  // namespace tallowby::platform::linux_os
