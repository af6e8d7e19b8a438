// Waits with an end, shared by every test binary: a regression that hangs fails its test within
// the bound instead of holding the whole run until CI gives up.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace tallowby::testing {

// Long enough for a loaded sanitizer run, short enough that a hang is reported as one.
inline constexpr std::chrono::seconds kTestWait{20};

// Polls `done` until it holds or `deadline` passes; answers whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = kTestWait,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

// The value of a future that must arrive. A future that does not arrive is still tied to work
// that holds the test's own objects, so unwinding past it is not safe: the test binary ends with
// a message naming what it waited for.
template <class T>
T get_within(std::future<T>& future, const char* what, std::chrono::milliseconds deadline = kTestWait) {
  if (future.wait_for(deadline) != std::future_status::ready) {
    std::fprintf(stderr, "timed out waiting for %s\n", what);
    std::abort();
  }
  return future.get();
}

}  // namespace tallowby::testing
