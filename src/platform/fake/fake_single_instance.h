// The one-program claim for tests: another copy can be said to hold it, the claim can be told to
// fail, and a later start's request is delivered on demand.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/single_instance.h"

namespace tallowby::platform::fake {

class FakeSingleInstance : public SingleInstance {
 public:
  support::Result<InstanceClaim, std::string> claim(BringForwardHandler handler) override;

  // Another copy holds the claim: later claims are forwarded to it.
  void set_held_elsewhere(bool held);
  // Later claims answer this error until reset with nullopt.
  void set_claim_failure(std::optional<std::string> error);
  // Runs the handler as a later start's request would, when this copy holds the claim; answers
  // whether it does.
  bool request_bring_forward();
  // How many claims were forwarded to the other copy.
  int forwarded() const;

 private:
  mutable std::mutex mutex_;
  bool held_elsewhere_ = false;
  std::optional<std::string> failure_;
  std::optional<BringForwardHandler> handler_;  // set while this copy holds the claim
  int forwarded_ = 0;
};

}  // namespace tallowby::platform::fake
