/*
 * request and run_until_settled share running_ and again_ under one mutex: the first request
 * spawns a pool task, later ones only set again_, and the loop runs the job again until a pass
 * sees no new request, then wakes wait_idle.
 */
#include "support/coalesced_job.h"

#include <cstdio>
#include <exception>

namespace tallowby::support {

CoalescedJob::CoalescedJob(std::function<void()> job) : job_(std::move(job)) {}

void CoalescedJob::request(Runtime& runtime) {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
  }
  runtime.spawn(run_on_pool(runtime, *this));
}

void CoalescedJob::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !running_; });
}

Task<void> CoalescedJob::run_on_pool(Runtime& runtime, CoalescedJob& self) {
  // A capture of references only: see spawn_blocking.
  auto work = [&self] { self.run_until_settled(); };
  (void)co_await runtime.spawn_blocking(work);
}

void CoalescedJob::run_until_settled() {
  for (;;) {
    try {
      job_();
    } catch (const std::exception& e) {
      // The job keeps what it owes; the next request runs it again.
      std::fprintf(stderr, "background job failed: %s\n", e.what());
    } catch (...) {
      std::fputs("background job failed\n", stderr);
    }
    // Checked under the lock request takes, so each request is either seen here or finds running_
    // false and starts its own run.
    std::lock_guard lock(mutex_);
    if (!again_) {
      running_ = false;
      idle_.notify_all();
      return;
    }
    again_ = false;
  }
}

}  // namespace tallowby::support
