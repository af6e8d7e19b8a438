// The guard at every place C calls the program: a value passes through, an escape becomes the
// caller's failure value with its description, whatever was thrown.
#include "support/c_callback_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tallowby::support {
namespace {

TEST(CCallbackGuard, AnEscapeBecomesTheFailureValueWithItsDescription) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int expected;
    std::string description;  // handed to the escape handler; empty when it must not run
  };
  const Case cases[] = {
      {"a value", [] { return 5; }, 5, ""},
      {"a standard exception", []() -> int { throw std::runtime_error("out of room"); }, -1, "out of room"},
      {"memory running out", []() -> int { throw std::bad_alloc(); }, -1, std::bad_alloc().what()},
      {"anything else", []() -> int { throw 42; }, -1, "an exception of an unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    ::testing::internal::CaptureStderr();
    const int got = guard_c_callback("a test callback", c.body, [&seen](const std::string& what) {
      seen = what;
      return -1;
    });
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(seen, c.description);
    EXPECT_EQ(written,
              c.description.empty() ? "" : "Tallowby: a test callback ended by an exception: " + c.description + "\n");
  }
}

TEST(CCallbackGuard, ACallbackWithoutAValueOnlyReports) {
  bool ran = false;
  ::testing::internal::CaptureStderr();
  guard_c_callback("a signal", [&ran] {
    ran = true;
    throw std::logic_error("broken");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tallowby: a signal ended by an exception: broken\n");
}

}  // namespace
}  // namespace tallowby::support
