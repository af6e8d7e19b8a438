// Work the program starts with that nobody waits for (the fill of kept features, an owed purge,
// the sweep of orphaned screenshot files) is held until the window has answered its first page of
// clips: started beside the window, it took processors from the window's own start.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "support/managed_states.h"

namespace tallowby::library {

class FirstPageHold {
 public:
  // Runs `work` once the first page was answered; at once when it was already.
  void after_first_page(std::function<void()> work);
  // Runs the held work, on this thread, the first time only.
  void first_page_answered();

 private:
  std::mutex mutex_;  // guards the two below
  bool answered_ = false;
  std::vector<std::function<void()>> held_;
};

// Holds `after_first_page` work from now on (the program; the tool and the tests hold nothing).
void hold_until_first_page(support::ManagedStates& states);
// Runs `work` after the first page, or at once when nothing is held. Work still held when the
// program ends is never run: each piece is one that a later start asks for again.
void after_first_page(support::ManagedStates& states, std::function<void()> work);
// Called by the list once it has answered a page.
void first_page_answered(support::ManagedStates& states);

}  // namespace tallowby::library
