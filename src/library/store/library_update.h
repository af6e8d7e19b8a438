// The library's one-time steps at start, off the main thread: bringing an older file up to date
// (minutes of index building on a large one) and then sweeping screenshot files no clip names.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>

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

  support::CoalescedJob job;

 private:
  void run(const platform::System& system);
  friend void start_library_update(support::ManagedStates&, const platform::System&, support::Runtime&);

  mutable std::mutex mutex_;  // guards updating_
  mutable std::condition_variable updated_;
  bool updating_ = false;
};

// Starts the steps on the runtime's blocking pool; returns at once.
void start_library_update(support::ManagedStates& states, const platform::System& system, support::Runtime& runtime);
// False also when the steps were never started (the tool, the tests).
bool library_update_running(support::ManagedStates& states);
// Captures queue behind the steps: each waits here, on its own worker, before it opens the file.
void wait_for_library_update(support::ManagedStates& states);

}  // namespace tallowby::library
