// Reading one entry of a ZIP archive whole (stored, deflate, bzip2, Zstandard and LZMA entries).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tallowby::library::extract {

// The bytes of the first entry named `entry_name`, or why they could not be read
// (not an archive, no such entry, damaged data).
support::Result<std::string> read_zip_entry(const std::filesystem::path& archive_path, std::string_view entry_name);

}  // namespace tallowby::library::extract
