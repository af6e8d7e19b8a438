// The Linux system facts that touch files: a link that never replaces what is at its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/linux_system.h"

namespace tallowby {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string; a name that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each case begins with a fresh "copy" file. With a free target name the link is made, so both
// names show "copy" and the file has two links. With a target already present the call returns
// false, "earlier" stays and the link count stays 1.
TEST(LinuxSystem, LinkWithoutReplaceMakesANewNameAndNeverReplacesOne) {
  struct Case {
    const char* name;
    bool target_exists;
    bool linked;
    const char* target_text;  // what the target name holds afterwards
  };
  const Case cases[] = {
      {"free name", false, true, "copy"},
      {"name in the way", true, false, "earlier"},
  };
  std::string pattern = (fs::temp_directory_path() / "tallowby-system.XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the name of the folder it made.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  platform::linux_os::LinuxSystem system;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path existing = dir / "copy";
    const fs::path target = dir / "target";
    std::ofstream(existing) << "copy";
    if (c.target_exists) std::ofstream(target) << "earlier";
    EXPECT_EQ(system.link_without_replace(existing, target), c.linked);
    EXPECT_EQ(read_all(target), c.target_text);
    EXPECT_EQ(read_all(existing), "copy");
    EXPECT_EQ(fs::hard_link_count(existing), c.linked ? 2u : 1u);
    // Both names go so that the next case starts with neither present.
    fs::remove(existing);
    fs::remove(target);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tallowby
