// What every step on the accessibility worker reaches: the accessibility facility (the one
// automation object), the window facts, and the clock its timing spans read.
#pragma once

#include "platform/accessibility.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace tallowby::glint {

struct UiaSession {
  platform::Accessibility& automation;
  platform::Windows& windows;
  const platform::System& clock;
};

}  // namespace tallowby::glint
