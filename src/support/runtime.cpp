#include "support/runtime.h"

#include <algorithm>
#include <cstdio>

namespace tallowby::support {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)),
      worker_count_(workers == 0 ? std::max(2u, std::thread::hardware_concurrency()) : workers),
      blocking_count_(std::max(1u, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::start_workers() {
  if (workers_started_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(start_mutex_);
  if (workers_started_.load(std::memory_order_relaxed) || stopped_) return;
  workers_.reserve(worker_count_);
  for (unsigned i = 0; i < worker_count_; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
  workers_started_.store(true, std::memory_order_release);
}

asio::thread_pool& Runtime::blocking_pool() {
  std::lock_guard lock(start_mutex_);
  if (!blocking_) {
    blocking_.emplace(blocking_count_);
    // Work handed in after shutdown is dropped, as a stopped pool drops it.
    if (stopped_) blocking_->stop();
  }
  return *blocking_;
}

void Runtime::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(start_mutex_);
    if (stopped_) return;
    stopped_ = true;
    workers.swap(workers_);
  }
  work_.reset();
  io_.stop();
  for (auto& t : workers) t.join();
  asio::thread_pool* pool = nullptr;
  {
    std::lock_guard lock(start_mutex_);
    if (blocking_) pool = &*blocking_;
  }
  if (pool) {
    pool->stop();
    pool->join();
  }
}

void Runtime::spawn(Task<void> task) {
  start_workers();
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Tallowby task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Tallowby task failed\n");
    }
  });
}

}  // namespace tallowby::support
