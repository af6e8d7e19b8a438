// A blocking job run one at a time, with requests made during a run folded into one more.
#include "support/coalesced_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

namespace tallowby::support {
namespace {

TEST(CoalescedJob, RequestsDuringARunLeadToOneMoreAndALaterRequestToAnother) {
  Runtime rt(1, 2);
  std::latch gate(1);
  std::atomic<int> runs{0};
  CoalescedJob job([&] {
    gate.wait();
    ++runs;
  });
  for (int i = 0; i < 4; ++i) job.request(rt);
  EXPECT_EQ(runs.load(), 0);
  gate.count_down();
  job.wait_idle();
  EXPECT_EQ(runs.load(), 2);

  job.request(rt);
  job.wait_idle();
  EXPECT_EQ(runs.load(), 3);
}

TEST(CoalescedJob, AJobThatThrowsLeavesItIdleAndRunnable) {
  Runtime rt(1, 2);
  std::atomic<int> runs{0};
  CoalescedJob job([&] {
    if (++runs == 1) throw std::runtime_error("disk gone");
  });
  job.request(rt);
  job.wait_idle();
  job.request(rt);
  job.wait_idle();
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace tallowby::support
