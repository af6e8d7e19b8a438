/*
 * Runs coroutine tasks on an io_context whose worker threads start lazily, on the first call to
 * executor() or spawn. Blocking work runs on a thread pool created on its first post. A work guard
 * keeps io.run from returning while no task is queued. Shutdown releases the guard, stops the
 * context and joins the workers, then stops and joins the pool. Once it has run, the stopped flag
 * keeps workers from starting and makes any later pool start stopped.
 */
#include "support/runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace tallowby::support {

struct Runtime::Threads {
  Threads(unsigned workers, unsigned blocking_threads)
      : work(asio::make_work_guard(io)),
        worker_count(workers == 0 ? std::max(2u, std::thread::hardware_concurrency()) : workers),
        blocking_count(std::max(1u, blocking_threads)) {}

  void start_workers() {
    // The acquire load lets callers skip the mutex once the release store is visible. The reload
    // under the lock stops two first callers from both starting workers.
    if (workers_started.load(std::memory_order_acquire)) return;
    std::lock_guard lock(start_mutex);
    if (workers_started.load(std::memory_order_relaxed) || stopped) return;
    workers.reserve(worker_count);
    for (unsigned i = 0; i < worker_count; ++i) {
      workers.emplace_back([this] { io.run(); });
    }
    workers_started.store(true, std::memory_order_release);
  }

  asio::thread_pool& blocking_pool() {
    std::lock_guard lock(start_mutex);
    if (!blocking) {
      blocking.emplace(blocking_count);
      // Work handed in after shutdown is dropped, as a stopped pool drops it.
      if (stopped) blocking->stop();
    }
    return *blocking;
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  const unsigned worker_count;
  const unsigned blocking_count;
  std::atomic<bool> workers_started{false};
  std::mutex start_mutex;  // guards the three below
  std::vector<std::thread> workers;
  std::optional<asio::thread_pool> blocking;
  bool stopped = false;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : threads_(std::make_unique<Threads>(workers, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() {
  threads_->start_workers();
  return threads_->io.get_executor();
}

// Unlike executor(), this does not start the workers.
asio::any_io_executor Runtime::fallback_executor() { return threads_->io.get_executor(); }

void Runtime::post_blocking(std::unique_ptr<detail::BlockingWork> work) {
  asio::post(threads_->blocking_pool(), [work = std::move(work)]() mutable { work->run(); });
}

void Runtime::shutdown() {
  Threads& t = *threads_;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(t.start_mutex);
    if (t.stopped) return;
    t.stopped = true;
    // Workers are joined outside the lock, since a handler still running on one may need
    // start_mutex through blocking_pool.
    workers.swap(t.workers);
  }
  t.work.reset();
  t.io.stop();
  for (auto& worker : workers) worker.join();
  asio::thread_pool* pool = nullptr;
  {
    std::lock_guard lock(t.start_mutex);
    // The pool is only read under the lock. Because stopped is already set, blocking_pool will not
    // build a running pool afterwards.
    if (t.blocking) pool = &*t.blocking;
  }
  if (pool) {
    pool->stop();
    pool->join();
  }
}

void Runtime::spawn(Task<void> task) {
  threads_->start_workers();
  // An exception escaping a task is written to standard error and goes no further, so it never
  // reaches the worker thread's io.run.
  asio::co_spawn(threads_->io, std::move(task), [](std::exception_ptr failure) {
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
