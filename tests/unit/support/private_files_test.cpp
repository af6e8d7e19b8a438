// Closing a folder tree to everyone but its owner.
#include "support/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "unit/test_app.h"

namespace tallowby::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateFiles, ClosesATreeWithoutFollowingItsLinks) {
  TempDir dir;
  const fs::path tree = dir.path() / "webview";
  const fs::path outside = dir.path() / "outside.txt";
  fs::create_directories(tree / "storage" / "origin");
  std::ofstream(tree / "storage" / "origin" / "local.sqlite3") << "favourites";
  std::ofstream(tree / "salt") << "salt";
  std::ofstream(outside) << "not the tree's own";
  fs::create_symlink(outside, tree / "link-to-outside");
  fs::create_directory_symlink(dir.path(), tree / "link-to-parent");
  for (const auto& p : {tree, tree / "storage", tree / "storage" / "origin"}) ::chmod(p.c_str(), 0755);
  for (const auto& p : {tree / "storage" / "origin" / "local.sqlite3", outside}) ::chmod(p.c_str(), 0644);
  ::chmod((tree / "salt").c_str(), 0640);
  ::chmod(dir.path().c_str(), 0755);

  std::error_code ec;
  support::restrict_tree_to_owner(tree, ec);
  EXPECT_FALSE(ec) << ec.message();
  const std::pair<fs::path, unsigned> expected[] = {
      {tree, 0700},
      {tree / "storage", 0700},
      {tree / "storage" / "origin", 0700},
      {tree / "storage" / "origin" / "local.sqlite3", 0600},
      {tree / "salt", 0600},
      {outside, 0644},
      {dir.path(), 0755},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
}

}  // namespace
}  // namespace tallowby::testing
