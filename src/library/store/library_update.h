// The library's one-time steps at start, off the main thread: bringing an older file up to date
// (minutes of index building on a large one), and the sweep of screenshot files no clip names.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "support/coalesced_job.h"
#include "support/managed_states.h"
#include "support/runtime.h"

namespace tallowby::library {

// What a command that would wait for the steps answers meanwhile; the page shows it.
inline constexpr std::string_view kUpdatingLibrary = "Updating the library...";

class LibraryUpdate {
 public:
  explicit LibraryUpdate(const platform::System& system);

  // True from the request until the file is up to date (or found unusable).
  bool updating() const;
  // Returns once the file is up to date (or found unusable); at once when no update was asked for.
  void wait_until_updated() const;

  // Runs `work` once the file is up to date: at once when it is, else on the update's thread
  // after it, before waiters are woken. Work that only starts jobs keeps the blocking pool free of
  // jobs waiting for the update.
  void after_update(std::function<void()> work);

  support::CoalescedJob job;

 private:
  void run(const platform::System& system);
  friend void start_library_update(support::ManagedStates&, const platform::System&, support::Runtime&);

  mutable std::mutex mutex_;  // guards the two below
  mutable std::condition_variable updated_;
  bool updating_ = false;
  std::vector<std::function<void()>> after_;
};

// Starts the steps on the runtime's blocking pool; returns at once.
void start_library_update(support::ManagedStates& states, const platform::System& system, support::Runtime& runtime);
// False also when the steps were never started (the tool, the tests).
bool library_update_running(support::ManagedStates& states);
// Captures queue behind the steps: each waits here, on its own worker, before it opens the file.
void wait_for_library_update(support::ManagedStates& states);
// Runs `work` once the steps have ended, or at once when none were asked for.
void after_library_update(support::ManagedStates& states, std::function<void()> work);

// A kill between a screenshot's file and its row leaves a file no clip names; captures and
// deletions sweep too, but a library only read would keep it for ever. Swept after the update, on
// the blocking pool; returns at once.
void request_orphan_image_sweep(support::ManagedStates& states, const platform::System& system,
                                support::Runtime& runtime);
// Blocks until no sweep runs or is asked for; at once when none was asked for.
void wait_for_orphan_image_sweep(support::ManagedStates& states);

}  // namespace tallowby::library
