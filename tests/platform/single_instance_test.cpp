// The one-program claim on a real Unix socket in a private runtime folder: a later start is
// forwarded to the holder, the name is free again once the holder goes (also after a crash), no
// other user can take it first, and nothing but the exact request from the same user reaches the
// handler.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/in_memory_app_host.h"
#include "platform/linux/linux_single_instance.h"

namespace tallowby::platform::linux_os {
namespace {

constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr uid_t kOtherUser = 65534;  // nobody

class SingleInstanceTest : public ::testing::Test {
 protected:
  // A display name and a runtime folder of the test's own, so no running program or other test
  // shares the claim.
  void SetUp() override {
    display_ = ":single-instance-test-" + std::to_string(std::random_device{}());
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = old;
    char dir[] = "/tmp/tallowby-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    runtime_ = dir;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (old_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(runtime_);
  }

  std::string socket_path() const { return instance_socket_path(runtime_, display_); }

  sockaddr_un address(socklen_t& length) const { return address_of(socket_path(), length); }

  static sockaddr_un address_of(const std::string& path, socklen_t& length) {
    sockaddr_un out{};
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return out;
  }

  // Connects to the held name as a later start would, sends `bytes`, ends its side and waits
  // until the holder has served the request and closed its end.
  void send_raw(const std::string& bytes) const {
    socklen_t length = 0;
    const sockaddr_un to = address(length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), length), 0) << std::strerror(errno);
    if (!bytes.empty()) {
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    EXPECT_TRUE(served(fd));
    ::close(fd);
  }

  // Ends the writing side and waits for the holder to close: by then it has posted whatever the
  // request was worth. A holder that closes with bytes unread resets the connection instead.
  static bool served(int fd) {
    char byte = 0;
    if (::shutdown(fd, SHUT_WR) != 0) return false;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Runs `body` in a child process under another user id; answers the child's exit status. The
  // child of a threaded process may only make system calls.
  template <class Body>
  int as_other_user(Body body) const {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool drain_until_calls(int count) {
    return host.drain_until([&] { return calls.load() >= count; }, kHangGuard) && calls.load() == count;
  }

  std::string display_;
  std::string runtime_;
  std::optional<std::string> old_runtime_;
  InMemoryAppHost host;
  std::atomic<int> calls{0};
};

TEST_F(SingleInstanceTest, ALaterStartIsForwardedToTheHolderAndTheNameIsFreedWithIt) {
  {
    LinuxSingleInstance first(host);
    auto held = first.claim([this] { ++calls; });
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(*held, InstanceClaim::held);

    for (int later = 1; later <= 2; ++later) {
      LinuxSingleInstance again(host);
      auto forwarded = again.claim([] { ADD_FAILURE() << "a forwarded start hears nothing"; });
      ASSERT_TRUE(forwarded) << forwarded.error();
      EXPECT_EQ(*forwarded, InstanceClaim::forwarded);
      EXPECT_TRUE(drain_until_calls(later)) << "each later start asks once";
    }

    // The same user on another display is another program.
    ::setenv("DISPLAY", (display_ + "-other").c_str(), 1);
    LinuxSingleInstance elsewhere(host);
    auto other = elsewhere.claim([] {});
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(*other, InstanceClaim::held);
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  LinuxSingleInstance next(host);
  auto held = next.claim([] {});
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, InstanceClaim::held) << "the holder has gone, so the next start holds the claim";
}

TEST_F(SingleInstanceTest, OnlyTheExactRequestFromTheSameUserReachesTheHandler) {
  LinuxSingleInstance holder(host);
  auto held = holder.claim([this] { ++calls; });
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(*held, InstanceClaim::held);

  for (const std::string bytes : {"", "bring-forward", "bring-forward\nquit\n", "BRING-FORWARD\n", "exit\n"}) {
    SCOPED_TRACE(bytes);
    send_raw(bytes);
  }
  if (::geteuid() == 0) {
    // The private folder keeps other users away; opened for this check, the holder's own peer
    // check must still turn them down.
    ASSERT_EQ(::chmod(runtime_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_path().c_str(), 0777), 0);
    // Everything the child needs is made before the fork: it only makes system calls.
    socklen_t length = 0;
    const sockaddr_un to = address(length);
    EXPECT_EQ(as_other_user([&to, length] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) != 0) return 1;
                const std::string_view request = kBringForwardRequest;
                // The holder may already have closed on this user: the send can fail.
                (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                return served(fd) ? 0 : 2;
              }),
              0);
    ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);
  }
  // Every request above has been served; only the exact one below may be heard.
  send_raw(std::string(kBringForwardRequest));
  host.drain_until([] { return false; }, std::chrono::milliseconds(0));  // runs all that was posted
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SingleInstanceTest, AnotherUserCannotTakeTheNameFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  socklen_t length = 0;
  const sockaddr_un name = address(length);
  const std::string lock = instance_lock_path(runtime_, display_);
  EXPECT_EQ(as_other_user([&name, length, &lock] {
              const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              if (::bind(fd, reinterpret_cast<const sockaddr*>(&name), length) == 0) return 1;
              if (::open(lock.c_str(), O_RDWR | O_CREAT, 0600) >= 0) return 2;
              return errno == EACCES ? 0 : 3;
            }),
            0)
      << "1: bound the socket, 2: made the lock file";

  LinuxSingleInstance start(host);
  auto held = start.claim([] {});
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, InstanceClaim::held);
}

TEST_F(SingleInstanceTest, ANameServedByAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Only root could put another user's socket in the folder; the peer check is the last guard.
  const std::string open_dir = runtime_ + "-open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  const std::string planted = open_dir + "/socket";
  socklen_t length = 0;
  const sockaddr_un name = address_of(planted, length);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    ::close(ready[0]);
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&name), length) != 0 || ::listen(fd, 8) != 0) ::_exit(91);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's process could not listen";
  ::close(ready[0]);
  ASSERT_EQ(::rename(planted.c_str(), socket_path().c_str()), 0);
  // The claim looks held, so the start asks the socket's holder.
  const int lock = ::open(instance_lock_path(runtime_, display_).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  LinuxSingleInstance start(host);
  auto claim = start.claim([] {});
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  ::close(lock);
  std::filesystem::remove_all(open_dir);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "the program's name on this display is held by another user");
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedHolderDoesNotKeepTheNextStartOut) {
  socklen_t length = 0;
  const sockaddr_un name = address(length);
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&name), length), 0);
  ::close(stale);  // the file stays, as after a kill

  LinuxSingleInstance start(host);
  auto held = start.claim([this] { ++calls; });
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, InstanceClaim::held);
  send_raw(std::string(kBringForwardRequest));
  EXPECT_TRUE(drain_until_calls(1));
}

TEST_F(SingleInstanceTest, OnlyAPrivateRuntimeFolderIsUsed) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
  };
  const Case cases[] = {
      {"unset", [] { ::unsetenv("XDG_RUNTIME_DIR"); }},
      {"relative", [] { ::setenv("XDG_RUNTIME_DIR", "runtime", 1); }},
      {"open to the group", [this] { ::chmod(runtime_.c_str(), 0750); }},
      {"open to all", [this] { ::chmod(runtime_.c_str(), 0777); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::chmod(runtime_.c_str(), 0700);
    c.set_up();
    LinuxSingleInstance start(host);
    auto claim = start.claim([] {});
    EXPECT_FALSE(claim);
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
  }
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  ::chmod(runtime_.c_str(), 0700);
}

TEST(SingleInstanceName, IsPerDisplayIgnoresTheScreenAndKeepsEveryDisplayApart) {
  EXPECT_EQ(instance_socket_path("/run/user/1000", ":1"), "/run/user/1000/tallowby-:1.socket");
  EXPECT_EQ(instance_socket_path("/run/user/1000", ":1.0"), "/run/user/1000/tallowby-:1.socket");
  EXPECT_EQ(instance_socket_path("/r", "host.example:10.2"), "/r/tallowby-host.example:10.socket");
  EXPECT_EQ(instance_lock_path("/r", ":1.0"), "/r/tallowby-:1.lock");
  EXPECT_EQ(instance_socket_path("/r", "unix/:0"), "/r/tallowby-unix%2F:0.socket");
  EXPECT_NE(instance_socket_path("/r", ":1"), instance_socket_path("/r", ":12"));
  EXPECT_NE(instance_socket_path("/r", "a%2F:0"), instance_socket_path("/r", "a/:0"));
}

}  // namespace
}  // namespace tallowby::platform::linux_os
