/*
 * Finds a helper program by name, first beside the running executable, then in the folder
 * TALLOWBY_HELPERS_FROM_PROGRAM names relative to it.
 */
#include "platform/linux/helper_programs.h"

#include <system_error>

namespace tallowby::platform::linux_os {

std::filesystem::path helper_program_path(std::string_view name) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without the executable's own path there is nowhere to search from, so the answer is empty.
  if (error) return {};
  for (const std::filesystem::path& folder :
       {program.parent_path(), program.parent_path() / TALLOWBY_HELPERS_FROM_PROGRAM}) {
    std::filesystem::path path = folder / name;
    if (std::filesystem::is_regular_file(path, error)) return path.lexically_normal();
  }
  return {};
}

}  // namespace tallowby::platform::linux_os
