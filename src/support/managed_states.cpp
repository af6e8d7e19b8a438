/*
 * Stores one type-erased shared pointer per type in a map. Insert, find and contains each hold
 * mutex_ only for their own single map operation. Insert aborts after a line on standard error
 * when the type is already present, and find does the same when it is missing.
 */
#include "support/managed_states.h"

#include <cstdio>
#include <cstdlib>

namespace tallowby::support {

void ManagedStates::insert(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(mutex_);
  if (!states_.emplace(type, std::move(state)).second) {
    std::fprintf(stderr, "state for %s is already managed\n", type.name());
    std::abort();
  }
}

std::shared_ptr<void> ManagedStates::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  if (it == states_.end()) {
    std::fprintf(stderr, "state for %s is not managed\n", type.name());
    std::abort();
  }
  // The shared pointer is copied out under the lock, so the state stays alive after the lock is
  // released.
  return it->second;
}

bool ManagedStates::contains(std::type_index type) const {
  std::lock_guard lock(mutex_);
  return states_.count(type) != 0;
}

}  // namespace tallowby::support
