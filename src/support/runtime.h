// The async runtime: worker threads running coroutine tasks, and a pool for blocking work.
// Only the coroutine type and the awaiting of blocking work are Asio's here; the context and the
// pool live in runtime.cpp, so the many files that name a Task do not compile all of Asio.
#pragma once

// Standard headers first: Asio picks its aligned allocation functions from the library
// configuration it sees, and every file must see the same, or memory allocated in one file is
// freed with the wrong function in another.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "support/result.h"

namespace tallowby::support {

template <class T>
using Task = asio::awaitable<T>;

namespace detail {

template <class F>
using BlockingValue = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Unit, std::invoke_result_t<F&>>;

// A work item of the blocking pool, its type left behind.
class BlockingWork {
 public:
  virtual ~BlockingWork() = default;
  // Runs on a pool thread: the work, then the waiting task's resumption posted to its executor.
  virtual void run() noexcept = 0;
};

template <class Value, class F, class Handler>
class BlockingCall final : public BlockingWork {
 public:
  BlockingCall(F fn, Handler handler, asio::any_io_executor fallback)
      : fn_(std::move(fn)), handler_(std::move(handler)), fallback_(std::move(fallback)) {}

  void run() noexcept override {
    Result<Value> out = run_catching();
    fn_.reset();
    auto ex = asio::get_associated_executor(handler_, fallback_);
    asio::post(ex, [handler = std::move(handler_), out = std::move(out)]() mutable {
      std::move(handler)(std::move(out));
    });
  }

 private:
  Result<Value> run_catching() noexcept {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        (*fn_)();
        return Result<Value>(Unit{});
      } else {
        return Result<Value>((*fn_)());
      }
    } catch (const std::exception& e) {
      return Result<Value>(fail(std::string(e.what())));
    } catch (...) {
      return Result<Value>(fail(std::string("blocking task failed")));
    }
  }

  std::optional<F> fn_;
  Handler handler_;
  asio::any_io_executor fallback_;
};

}  // namespace detail

// The workers start with the first task or the first use of the executor, the blocking pool with
// its first work item: a command that runs to completion on the spot starts no thread.
class Runtime {
 public:
  // workers == 0: one per processor, at least 2.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();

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
          using Call = detail::BlockingCall<Value, F, decltype(handler)>;
          post_blocking(std::make_unique<Call>(std::move(work), std::move(handler), fallback_executor()));
        },
        asio::use_awaitable, std::move(fn));
  }
  template <class F>
  void spawn_blocking(F&& fn) = delete;

  // Stops the workers and the pool; pending tasks are dropped. Called by the destructor.
  void shutdown();

 private:
  // Hands `work` to the blocking pool.
  void post_blocking(std::unique_ptr<detail::BlockingWork> work);
  // Where a resumption goes when its task names no executor; starts nothing.
  asio::any_io_executor fallback_executor();

  struct Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace tallowby::support
