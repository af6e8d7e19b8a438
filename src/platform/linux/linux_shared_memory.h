// Shared sections per user: the section and its lock are two files of the user's private runtime
// folder ($XDG_RUNTIME_DIR, where no other user can make one), mode 0600, mapped shared. One not
// owned by the user, open to others or of another size is replaced. The lock is a
// process-shared robust mutex, so a holder that dies cannot leave it locked.
#pragma once

#include "platform/shared_section.h"

namespace tallowby::platform::linux_os {

class LinuxSharedMemory : public SharedMemory {
 public:
  support::Result<std::unique_ptr<SharedSection>> open_section(std::string_view section_name,
                                                               std::string_view lock_name, std::size_t size) override;
};

// The file of the object `name` ("Local\\" in front is dropped) in the private runtime folder.
support::Result<std::string> shared_object_path(std::string_view name);

}  // namespace tallowby::platform::linux_os
