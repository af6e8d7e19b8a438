// Process-wide facts from the operating system: environment, host name, clocks, random bytes,
// the process id, a hint for large buffers, a link that never replaces a file, and a file's owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "support/environment.h"
#include "support/monotonic_clock.h"
#include "support/random_source.h"
#include "support/result.h"

namespace tallowby::platform {

class System : public support::RandomSource, public support::Environment, public support::MonotonicClock {
 public:
  virtual ~System() = default;

  // The variable's value; nullopt when unset or not valid UTF-8.
  std::optional<std::string> env(const std::string& name) const override = 0;
  virtual std::optional<std::string> host_name() const = 0;
  // Whole seconds since 1970-01-01 UTC, from the wall clock.
  virtual std::int64_t unix_seconds() const = 0;
  // Milliseconds since boot (the tick the clipboard marker compares).
  virtual std::uint64_t tick_ms() const = 0;
  // Monotonic nanoseconds for measuring spans.
  std::uint64_t monotonic_ns() const override = 0;
  // Fills `out` from the operating system's generator; false on failure.
  bool random_bytes(std::span<std::byte> out) override = 0;
  // The processors this process may run on (its affinity), at least 1.
  virtual unsigned available_parallelism() const = 0;
  // A hint that `memory`, reserved and about to be filled, should be backed by large pages where
  // the system offers them: a buffer of many megabytes then costs a fault per large page rather
  // than one per small page. The memory and its contents are the same either way.
  virtual void prefer_large_pages(std::span<std::byte> memory) const = 0;
  // Keeps this process's memory out of core files and closed to debuggers of the same user, since
  // it holds the credential and answers of the service; false when the system refuses.
  virtual bool keep_memory_private() = 0;
  virtual std::uint32_t process_id() const = 0;
  // Gives the file `existing` the second name `target`, only when nothing is at `target`: what is
  // there is never replaced. False when no link was made, with a name in the way or on a
  // filesystem without hard links.
  virtual bool link_without_replace(const std::filesystem::path& existing,
                                    const std::filesystem::path& target) const = 0;
  // True when the file at `path` (where a link leads, when it is one) belongs to the user this
  // process runs as; false when it belongs to another or cannot be looked at. A file that decides
  // what the program shows and opens (the library) is taken only from that user.
  virtual bool owned_by_current_user(const std::filesystem::path& path) const = 0;
  // Names the calling thread for debuggers and process listings; Linux keeps at most 15 bytes of
  // a name, so a longer one is cut there.
  virtual void name_current_thread(std::string_view name) const = 0;
  // Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to return; false,
  // without running it, when such a thread cannot be created.
  virtual bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body) const = 0;
  // Starts `body` on a new thread; the system's text when no thread can be created (a process
  // or user thread limit reached).
  virtual support::Result<std::jthread> start_thread(std::function<void()> body) const = 0;
};

}  // namespace tallowby::platform
