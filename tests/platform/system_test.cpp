// The process facts on Linux that the core cannot see through the fake: a process kept private is
// no longer dumpable; a thread's name is cut to what Linux keeps; a sized thread has its stack.
#include "platform/linux/linux_system.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tallowby::platform::linux_os {
namespace {

TEST(LinuxSystem, AProcessKeptPrivateIsNotDumpable) {
  // In a child, so this test process stays as it was for the sanitizer's leak check.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::prctl(PR_GET_DUMPABLE) != 1) ::_exit(10);
    LinuxSystem system;
    if (!system.keep_memory_private()) ::_exit(11);
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: dumpable before, 11: refused, 12: still dumpable";
}

std::string own_thread_name() {
  char name[16] = {};
  (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(LinuxSystem, ThreadNamesAreCutToFifteenBytes) {
  const LinuxSystem system;
  const struct {
    const char* asked;
    const char* kept;
  } cases[] = {{"tallowby-uia", "tallowby-uia"}, {"tallowby-position-save", "tallowby-positi"}, {"", ""}};
  for (const auto& c : cases) {
    std::string seen;
    std::thread([&] {
      system.name_current_thread(c.asked);
      seen = own_thread_name();
    }).join();
    EXPECT_EQ(seen, c.kept) << c.asked;
  }
}

TEST(LinuxSystem, ASizedThreadRunsTheBodyOnItsOwnStackAndIsWaitedFor) {
  const LinuxSystem system;
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t stack = 0;
  std::thread::id ran_on;
  ASSERT_TRUE(system.run_on_sized_thread(kStack, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
    (void)::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
  }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(stack, kStack);
  // A size below the system's least is refused without running the body.
  bool ran = false;
  EXPECT_FALSE(system.run_on_sized_thread(1, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tallowby::platform::linux_os
