// The process facts on Linux that the core cannot see through the fake: a process kept private is
// no longer dumpable.
#include "platform/linux/linux_system.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace tallowby::platform::linux_os
