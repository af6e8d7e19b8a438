/*
 * Returns $XDG_RUNTIME_DIR only if it is absolute, is itself a directory (lstat, so a symlink is
 * refused), is owned by the effective user, and has no group or other permission bits.
 */
#include "platform/linux/private_runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tallowby::platform::linux_os {

support::Result<std::string, std::string> private_runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/') return support::fail("no runtime folder ($XDG_RUNTIME_DIR) is set");
  struct stat facts {};
  if (::lstat(dir, &facts) != 0) return support::fail(std::string("the runtime folder: ") + std::strerror(errno));
  // 077 masks the group and other bits: mode 0700 passes, while 0750 fails.
  if (!S_ISDIR(facts.st_mode) || facts.st_uid != ::geteuid() || (facts.st_mode & 077) != 0) {
    return support::fail("the runtime folder ($XDG_RUNTIME_DIR) is not private to this user");
  }
  return std::string(dir);
}

}  // namespace tallowby::platform::linux_os
