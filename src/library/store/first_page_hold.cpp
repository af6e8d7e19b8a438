/*
 * Holds work behind a one-way flag guarded by a mutex. Until first_page_answered sets the flag,
 * after_first_page queues work; after that, it runs work at once on the caller's thread.
 */
#include "library/store/first_page_hold.h"

#include <memory>
#include <utility>

namespace tallowby::library {

void FirstPageHold::after_first_page(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!answered_) {
      held_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void FirstPageHold::first_page_answered() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    held.swap(held_);
  }
  // Work runs outside the lock, so work that itself calls after_first_page does not block.
  for (auto& work : held) work();
}

// A second call keeps the existing hold, with its queue and flag.
void hold_until_first_page(support::ManagedStates& states) {
  (void)states.get_or_manage<FirstPageHold>([] { return std::make_shared<FirstPageHold>(); });
}

void after_first_page(support::ManagedStates& states, std::function<void()> work) {
  if (!states.has<FirstPageHold>()) {
    work();
    return;
  }
  states.get<FirstPageHold>().after_first_page(std::move(work));
}

void first_page_answered(support::ManagedStates& states) {
  if (states.has<FirstPageHold>()) states.get<FirstPageHold>().first_page_answered();
}

}  // namespace tallowby::library
