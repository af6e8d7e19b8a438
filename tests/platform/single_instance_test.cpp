// The one-program claim on a real abstract Unix socket: a later start is forwarded to the holder,
// the name is free again once the holder goes, and nothing but the exact request from the same
// user reaches the handler.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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
  // A display name of the test's own, so no running program or other test shares the claim.
  void SetUp() override {
    display_ = ":single-instance-test-" + std::to_string(std::random_device{}());
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  sockaddr_un address(socklen_t& length) const {
    const std::string name = instance_socket_name(::geteuid(), display_);
    sockaddr_un out{};
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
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
  }
  // Every request above has been served; only the exact one below may be heard.
  send_raw(std::string(kBringForwardRequest));
  host.drain_until([] { return false; }, std::chrono::milliseconds(0));  // runs all that was posted
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SingleInstanceTest, ANameHeldByAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  socklen_t length = 0;
  const sockaddr_un name = address(length);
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
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's process could not take the name";
  ::close(ready[0]);

  LinuxSingleInstance start(host);
  auto claim = start.claim([] {});
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "the program's name on this display is held by another user");
}

TEST(SingleInstanceName, IsPerUserAndDisplayAndIgnoresTheScreen) {
  EXPECT_EQ(instance_socket_name(1000, ":1"), "tallowby/1000/:1");
  EXPECT_EQ(instance_socket_name(1000, ":1.0"), "tallowby/1000/:1");
  EXPECT_EQ(instance_socket_name(1000, "host.example:10.2"), "tallowby/1000/host.example:10");
  EXPECT_NE(instance_socket_name(1000, ":1"), instance_socket_name(1001, ":1"));
  EXPECT_NE(instance_socket_name(1000, ":1"), instance_socket_name(1000, ":12"));
}

}  // namespace
}  // namespace tallowby::platform::linux_os
