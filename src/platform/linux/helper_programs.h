// The small programs of ours the platform starts (the clipboard keeper, the PDF reader): beside
// the running program in a build folder, in the tool's folder once installed.
#pragma once

#include <filesystem>
#include <string_view>

namespace tallowby::platform::linux_os {

// The helper's path; empty when it is in neither place.
std::filesystem::path helper_program_path(std::string_view name);

}  // namespace tallowby::platform::linux_os
