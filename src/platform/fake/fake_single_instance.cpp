/*
 * Models the one-program claim: the first claim keeps its handler and holds, later ones are
 * forwarded and counted, and request_bring_forward runs the kept handler outside the lock.
 */
#include "platform/fake/fake_single_instance.h"

namespace tallowby::platform::fake {

support::Result<InstanceClaim, std::string> FakeSingleInstance::claim(BringForwardHandler handler) {
  std::lock_guard lock(mutex_);
  // A set failure comes first and is not counted as forwarded.
  if (failure_) return support::fail(*failure_);
  // A second claim here is forwarded because a handler is already kept.
  if (held_elsewhere_ || handler_) {
    ++forwarded_;
    return InstanceClaim::forwarded;
  }
  handler_ = std::move(handler);
  return InstanceClaim::held;
}

void FakeSingleInstance::set_held_elsewhere(bool held) {
  std::lock_guard lock(mutex_);
  held_elsewhere_ = held;
}

void FakeSingleInstance::set_claim_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

bool FakeSingleInstance::request_bring_forward() {
  BringForwardHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    handler = *handler_;
  }
  if (handler) handler();
  return true;
}

int FakeSingleInstance::forwarded() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

}  // namespace tallowby::platform::fake
