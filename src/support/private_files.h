// Files and folders that only their owner may read: everything the library stores is the
// user's clipboard history, so neither group nor others get any permission.
#pragma once

#include <filesystem>
#include <system_error>

namespace tallowby::support {

// Takes every group and other permission away from an existing file or folder; the owner's
// own bits stay as they are. Nothing happens when there is none to take.
void restrict_to_owner(const std::filesystem::path& path, std::error_code& ec);

// Creates `folder` with every missing parent, each new one open only to its owner (0700).
// Folders that exist already are left as they are.
void create_private_folders(const std::filesystem::path& folder, std::error_code& ec);

// `restrict_to_owner` for a folder and everything below it. Links are neither followed nor
// changed: what they point to is not the folder's own. Entries that cannot be changed are left
// as they are; `ec` holds the first such error.
void restrict_tree_to_owner(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace tallowby::support
