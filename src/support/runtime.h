// The async runtime: worker threads running coroutine tasks, and a pool for blocking work.
#pragma once

// Standard headers first: Asio picks its aligned allocation functions from the library
// configuration it sees, and every file must see the same, or memory allocated in one file is
// freed with the wrong function in another.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "support/result.h"

namespace tallowby::support {

template <class T>
using Task = asio::awaitable<T>;

namespace detail {
template <class F>
using BlockingValue = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Unit, std::invoke_result_t<F&>>;
}

// The workers start with the first task or the first use of the executor, the blocking pool with
// its first work item: a command that runs to completion on the spot starts no thread.
class Runtime {
 public:
  // workers == 0: one per processor, at least 2.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() {
    start_workers();
    return io_.get_executor();
  }

  // Runs a task on the workers. An exception escaping it is reported on standard error.
  void spawn(Task<void> task);

  // Runs `fn` on the blocking pool and resumes with its value, or with a description of what it threw.
  // `fn` must be a named callable, which is moved from: GCC 12 destroys a temporary that owns
  // memory twice when it stands inside a co_await expression, so temporaries are refused here.
  template <class F>
  Task<Result<detail::BlockingValue<F>>> spawn_blocking(F& fn) {
    using Value = detail::BlockingValue<F>;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Result<Value>)>(
        [this](auto handler, F work) {
          auto fallback = io_.get_executor();
          asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work), fallback]() mutable {
            Result<Value> out = run_catching<Value>(work);
            auto ex = asio::get_associated_executor(handler, fallback);
            asio::post(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
              std::move(handler)(std::move(out));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }
  template <class F>
  void spawn_blocking(F&& fn) = delete;

  // Stops the workers and the pool; pending tasks are dropped. Called by the destructor.
  void shutdown();

 private:
  template <class Value, class F>
  static Result<Value> run_catching(F& fn) {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        return Result<Value>(Unit{});
      } else {
        return Result<Value>(fn());
      }
    } catch (const std::exception& e) {
      return Result<Value>(fail(std::string(e.what())));
    } catch (...) {
      return Result<Value>(fail(std::string("blocking task failed")));
    }
  }

  void start_workers();
  asio::thread_pool& blocking_pool();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  const unsigned worker_count_;
  const unsigned blocking_count_;
  std::atomic<bool> workers_started_{false};
  std::mutex start_mutex_;  // guards the three below
  std::vector<std::thread> workers_;
  std::optional<asio::thread_pool> blocking_;
  bool stopped_ = false;
};

// A channel that carries at most one value from any thread to one awaiting task.
template <class T>
class OneShot {
 public:
  explicit OneShot(asio::any_io_executor ex) : channel_(std::make_shared<Channel>(ex, 1)) {}

  // Delivers the value; false when one was sent already or the receiver is gone.
  bool send(T value) const { return channel_->try_send(asio::error_code{}, std::move(value)); }

  // Ends the channel without a value; a waiting receive answers nullopt.
  void close() const { channel_->close(); }

  Task<std::optional<T>> receive() const {
    auto [ec, value] = co_await channel_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
  std::shared_ptr<Channel> channel_;
};

}  // namespace tallowby::support
