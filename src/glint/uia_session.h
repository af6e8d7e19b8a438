// What every step on the accessibility worker reaches: the accessibility facility (the one
// automation object), the window facts, the clock its timing spans read, and the digests that
// fingerprint what it read.
#pragma once

#include "platform/accessibility.h"
#include "platform/digests.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace tallowby::glint {

struct UiaSession {
  platform::Accessibility& automation;
  platform::Windows& windows;
  const platform::System& clock;
  const platform::Digests& digests;
};

}  // namespace tallowby::glint
