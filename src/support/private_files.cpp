/*
 * Permission helpers over std::filesystem that report failures through an error_code instead of
 * throwing. Restricting clears group and other bits. Folder creation gathers the missing chain
 * bottom up, then creates it top down at 0700. The tree walk applies the same restriction below a
 * folder, skips symlinks and keeps the first error.
 */
#include "support/private_files.h"

#include <vector>

namespace tallowby::support {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kGroupAndOthers = fs::perms::group_all | fs::perms::others_all;

}  // namespace

void restrict_to_owner(const fs::path& path, std::error_code& ec) {
  const fs::file_status status = fs::status(path, ec);
  if (ec) return;
  // A file at 0600 has no bit to take, so the permissions call is skipped.
  if ((status.permissions() & kGroupAndOthers) == fs::perms::none) return;
  fs::permissions(path, kGroupAndOthers, fs::perm_options::remove, ec);
}

void create_private_folders(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  // The missing folders from the top down, so each is private before anything goes into it.
  std::vector<fs::path> missing;
  // Stops at the first folder that exists; for a/b/c where only a exists, missing holds a/b/c then
  // a/b.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    if (ec) return;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  ec.clear();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may create it meanwhile; that is as good.
    if (fs::create_directory(*it, ec)) fs::permissions(*it, fs::perms::owner_all, ec);
    if (ec) return;
  }
  if (!fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

void restrict_tree_to_owner(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  // A top folder that is a symlink is left alone, as is one whose status cannot be read.
  if (fs::is_symlink(fs::symlink_status(folder, ec)) || ec) return;
  restrict_to_owner(folder, ec);
  std::error_code walk_ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, walk_ec);
  for (const fs::recursive_directory_iterator end; !walk_ec && it != end; it.increment(walk_ec)) {
    std::error_code item_ec;
    if (it->is_symlink(item_ec) || item_ec) continue;
    restrict_to_owner(it->path(), item_ec);
    if (item_ec && !ec) ec = item_ec;
  }
  if (walk_ec && !ec) ec = walk_ec;
}

}  // namespace tallowby::support
