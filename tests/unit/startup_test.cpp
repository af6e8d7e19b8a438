// The one-program decision at start-up: run, or leave the user to the copy already running.
#include <gtest/gtest.h>

#include "startup.h"
#include "test_app.h"

namespace tallowby {
namespace {

using platform::kGlintWindow;
using platform::kMainWindow;

TEST(SingleProgram, TheFirstStartRunsAndEachLaterStartShowsAndPresentsMain) {
  testing::TestApp t;
  ASSERT_EQ(claim_single_program(t.app), StartMode::run);
  ASSERT_TRUE(t.platform.app.hide_window(kMainWindow));  // the user put it away

  ASSERT_TRUE(t.platform.single_instance.request_bring_forward());
  EXPECT_TRUE(t.platform.app.is_window_visible(kMainWindow));
  EXPECT_FALSE(t.platform.app.is_window_visible(kGlintWindow)) << "the popup stays as it was";

  // A later start as a second process would make it: it is told to leave it to this one.
  EXPECT_EQ(claim_single_program(t.app), StartMode::already_running);
  EXPECT_EQ(t.platform.single_instance.forwarded(), 1);
}

TEST(SingleProgram, ALaterStartLeavesItToTheRunningCopyAndTouchesNoWindow) {
  testing::TestApp t;
  t.platform.single_instance.set_held_elsewhere(true);
  ASSERT_TRUE(t.platform.app.hide_window(kMainWindow));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(claim_single_program(t.app), StartMode::already_running);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tallowby is already running: brought its window forward\n");
  EXPECT_EQ(t.platform.single_instance.forwarded(), 1);
  EXPECT_FALSE(t.platform.single_instance.request_bring_forward()) << "this start holds nothing to be asked";
  EXPECT_FALSE(t.platform.app.is_window_visible(kMainWindow));
}

TEST(SingleProgram, AClaimThatCannotBeMadeIsReportedAndTheProgramRuns) {
  testing::TestApp t;
  t.platform.single_instance.set_claim_failure("held by another user");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(claim_single_program(t.app), StartMode::run);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not check for a running Tallowby: held by another user\n");
  EXPECT_EQ(t.platform.single_instance.forwarded(), 0);
}

}  // namespace
}  // namespace tallowby
