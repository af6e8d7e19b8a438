// A job run on the runtime's blocking pool, one run at a time: requests made while it runs lead to
// one more run after it, not one each.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/runtime.h"

namespace tallowby::support {

class CoalescedJob {
 public:
  explicit CoalescedJob(std::function<void()> job);
  CoalescedJob(const CoalescedJob&) = delete;
  CoalescedJob& operator=(const CoalescedJob&) = delete;

  // Starts a run on `runtime`'s blocking pool, or asks the running one for one more after it.
  // Returns at once. The job must outlive the runtime's threads.
  void request(Runtime& runtime);

  // Blocks until no run is running or asked for. Call it before the runtime shuts down: a run
  // the runtime dropped unstarted never ends.
  void wait_idle();

 private:
  // Runs the job until no request came during the last run.
  void run_until_settled();
  static Task<void> run_on_pool(Runtime& runtime, CoalescedJob& self);

  std::function<void()> job_;
  std::mutex mutex_;  // guards the two below
  bool running_ = false;
  bool again_ = false;
  std::condition_variable idle_;
};

}  // namespace tallowby::support
