// One running program per user and display: the first start holds the claim and hears later
// starts; a later start asks the holder to bring its window forward instead of running twice.
#pragma once

#include <functional>
#include <string>

#include "support/result.h"

namespace tallowby::platform {

enum class InstanceClaim {
  held,       // this process is the one program; later starts reach the handler
  forwarded,  // another copy of the same user runs on this display and was asked to come forward
};

class SingleInstance {
 public:
  // Called on the main thread once for each later start that asked to be brought forward.
  using BringForwardHandler = std::function<void()>;

  virtual ~SingleInstance() = default;

  // Takes the claim, or asks the copy that holds it to come forward. The only request a later
  // start can make is "bring forward"; nothing it sends can do more. The error text says why
  // neither could be done (no display, the name held by another user, a socket failure).
  virtual support::Result<InstanceClaim, std::string> claim(BringForwardHandler handler) = 0;
};

}  // namespace tallowby::platform
