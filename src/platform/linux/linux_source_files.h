// Folder trees read through open descriptors: every folder is opened from the one above it with
// O_NOFOLLOW, and every file from its folder, so a name swapped for a link between the listing
// and the read is never followed out of the tree.
#pragma once

#include "platform/source_files.h"

namespace tallowby::platform::linux_os {

class LinuxSourceFiles final : public SourceFiles {
 public:
  support::Result<std::unique_ptr<SourceFolder>> open_root(const std::filesystem::path& path) override;
  support::Result<std::unique_ptr<ReadableFile>> open_file(const std::filesystem::path& path) override;
};

}  // namespace tallowby::platform::linux_os
