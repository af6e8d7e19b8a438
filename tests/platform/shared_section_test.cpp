// The per-user shared section for real: two processes, a holder that dies, and sections that
// are not the user's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "library/clipboard_marker.h"
#include "platform/linux/linux_shared_memory.h"
#include "platform/linux/linux_system.h"

namespace tallowby::testing {
namespace {

using platform::linux_os::LinuxSharedMemory;
using platform::linux_os::user_object_name;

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
    ::shm_unlink(user_object_name(section).c_str());
    ::shm_unlink(user_object_name(lock).c_str());
  }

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

  struct stat st {};
  const int fd = ::shm_open(user_object_name(section).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 20);
}

TEST_F(SharedSectionTest, HolderThatDiesLeavesTheLockAbandoned) {
  ASSERT_TRUE(in_child([&] {
    LinuxSharedMemory child_memory;
    auto opened = child_memory.open_section(section, lock, 20);
    if (!opened || opened->lock() == platform::SectionLock::failed) return 1;
    opened->bytes()[0] = 'Z';
    ::_exit(0);  // ends holding the lock, the section still mapped as in a crash
  }));
  auto opened = memory.open_section(section, lock, 20);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->lock(), platform::SectionLock::abandoned);
  EXPECT_EQ(opened->bytes()[0], 'Z');
  opened->unlock();
  EXPECT_EQ(opened->lock(), platform::SectionLock::acquired);
  opened->unlock();
}

TEST_F(SharedSectionTest, SectionNotTheUsersOwnIsAbsent) {
  struct Row {
    const char* name;
    std::function<void(int fd)> spoil;
  };
  const Row rows[] = {
      {"wrong size", [](int fd) { ASSERT_EQ(::ftruncate(fd, 64), 0); }},
      {"other owner", [](int fd) { ASSERT_EQ(::ftruncate(fd, 20), 0); (void)!::fchown(fd, 4242, 4242); }},
      {"others may write", [](int fd) { ASSERT_EQ(::ftruncate(fd, 20), 0); ASSERT_EQ(::fchmod(fd, 0666), 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::shm_unlink(user_object_name(section).c_str());
    const int fd = ::shm_open(user_object_name(section).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    row.spoil(fd);
    ::close(fd);
    if (std::string(row.name) == "other owner" && ::geteuid() != 0) continue;  // only root can give it away
    EXPECT_EQ(memory.open_section(section, lock, 20), nullptr);
  }
}

}  // namespace
}  // namespace tallowby::testing
