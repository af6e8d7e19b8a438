// The per-user shared section for real: two processes, a holder that dies, and sections that
// are not the user's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "library/clips/clipboard_marker.h"
#include "platform/linux/linux_shared_memory.h"
#include "platform/linux/linux_system.h"

namespace tallowby::testing {
namespace {

using platform::linux_os::LinuxSharedMemory;
using platform::linux_os::shared_object_path;

// Only the sequence number matters to the marker.
class SequenceClipboard : public platform::Clipboard {
 public:
  explicit SequenceClipboard(std::uint32_t sequence) : sequence_(sequence) {}
  std::uint32_t sequence_number() override { return sequence_; }
  support::Result<std::string> read_text(std::size_t) override { return support::fail("unused"); }
  std::optional<std::uint32_t> wait_for_change(std::uint32_t, std::chrono::milliseconds) override {
    return std::nullopt;
  }
  support::Status<> write_text(std::string_view) override { return support::fail("unused"); }
  support::Result<platform::RgbaImage> read_image() override { return support::fail("unused"); }
  support::Status<> write_image(const platform::RgbaImage&) override { return support::fail("unused"); }
  std::optional<platform::ClipboardFormats> read_formats() override { return std::nullopt; }
  std::optional<platform::WindowHandle> owner_window() override { return std::nullopt; }
  support::Result<platform::ClipboardBackup> backup() override { return support::fail("unused"); }
  support::Status<> restore(const platform::ClipboardBackup&) override { return support::fail("unused"); }

 private:
  std::uint32_t sequence_;
};

// Names of this test run's own, removed afterwards.
class SharedSectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unlink(path(section).c_str());
    ::unlink(path(lock).c_str());
  }

  static std::string path(const std::string& name) { return shared_object_path(name).value(); }

  // Runs `body` in a child process and waits for it; true when it exited with 0.
  static bool in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  const std::string section = "Local\\TallowbyTestSection" + std::to_string(::getpid());
  const std::string lock = "Local\\TallowbyTestLock" + std::to_string(::getpid());
  LinuxSharedMemory memory;
  platform::linux_os::LinuxSystem system;
};

TEST_F(SharedSectionTest, MarkInOneProcessIsSeenInAnother) {
  ASSERT_TRUE(in_child([&] {
    LinuxSharedMemory child_memory;
    SequenceClipboard clipboard(4242);
    library::ClipboardMarker marker(child_memory, clipboard, system, section, lock);
    marker.mark_own_clipboard_write(4242);
    return 0;
  }));
  SequenceClipboard same(4242);
  library::ClipboardMarker here(memory, same, system, section, lock);
  EXPECT_TRUE(here.is_own_clipboard_change());

  SequenceClipboard later(4243);
  library::ClipboardMarker after_a_copy(memory, later, system, section, lock);
  EXPECT_FALSE(after_a_copy.is_own_clipboard_change());
  EXPECT_FALSE(here.is_own_clipboard_change());  // the section went back to idle

  // In the private runtime folder, never in the shared-memory folder every user can write to.
  EXPECT_EQ(path(section).rfind(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(path(section).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 20);
}

TEST_F(SharedSectionTest, HolderThatDiesLeavesTheLockAbandoned) {
  ASSERT_TRUE(in_child([&] {
    LinuxSharedMemory child_memory;
    auto opened = child_memory.open_section(section, lock, 20);
    if (!opened || (*opened)->lock() == platform::SectionLock::failed) return 1;
    (*opened)->bytes()[0] = 'Z';
    ::_exit(0);  // ends holding the lock, the section still mapped as in a crash
  }));
  auto opened = memory.open_section(section, lock, 20);
  ASSERT_TRUE(opened.ok()) << opened.error();
  platform::SharedSection& held = **opened;
  EXPECT_EQ(held.lock(), platform::SectionLock::abandoned);
  EXPECT_EQ(held.bytes()[0], 'Z');
  held.unlock();
  EXPECT_EQ(held.lock(), platform::SectionLock::acquired);
  held.unlock();
}

// An object under the section's name that the program did not make (another user's, planted by
// someone who could write there; one others may write; one of another size; a link) is replaced:
// nobody can hold the name and turn the marker off. What the program itself marked stays.
TEST_F(SharedSectionTest, AnObjectTheProgramDidNotMakeIsReplaced) {
  struct Row {
    const char* name;
    std::function<void(const std::string& file)> plant;
  };
  const auto planted = [](const std::string& file, std::size_t size, mode_t mode) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    EXPECT_EQ(::fchmod(fd, mode), 0);
    return fd;
  };
  const Row rows[] = {
      {"another user's",
       [&](const std::string& file) {
         ::close(planted(file, 20, 0600));
         (void)!::chown(file.c_str(), 4242, 4242);
       }},
      {"others may write", [&](const std::string& file) { ::close(planted(file, 20, 0666)); }},
      {"wrong size", [&](const std::string& file) { ::close(planted(file, 64, 0600)); }},
      {"a link", [&](const std::string& file) { ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0); }},
  };
  for (const Row& row : rows) {
    for (const std::string* name : {&section, &lock}) {
      SCOPED_TRACE(std::string(row.name) + (name == &section ? " section" : " lock"));
      TearDown();
      row.plant(path(*name));
      if (std::string(row.name) == "another user's") {
        struct stat planted_facts {};
        ASSERT_EQ(::lstat(path(*name).c_str(), &planted_facts), 0);
        if (planted_facts.st_uid == ::geteuid()) continue;  // only root can give a file away
      }
      SequenceClipboard clipboard(77);
      library::ClipboardMarker marker(memory, clipboard, system, section, lock);
      marker.mark_own_clipboard_write(77);
      library::ClipboardMarker other_process(memory, clipboard, system, section, lock);
      EXPECT_TRUE(other_process.is_own_clipboard_change());
      struct stat st {};
      ASSERT_EQ(::lstat(path(*name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST_F(SharedSectionTest, WithoutAPrivateRuntimeFolderTheSectionIsAbsentWithItsReason) {
  const std::string saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string open_folder = saved + "/open-to-all";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
  ::setenv("XDG_RUNTIME_DIR", open_folder.c_str(), 1);
  auto opened = memory.open_section(section, lock, 20);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto unset = memory.open_section(section, lock, 20);
  ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  ::rmdir(open_folder.c_str());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "the runtime folder ($XDG_RUNTIME_DIR) is not private to this user");
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(), "no runtime folder ($XDG_RUNTIME_DIR) is set");
}

}  // namespace
}  // namespace tallowby::testing
