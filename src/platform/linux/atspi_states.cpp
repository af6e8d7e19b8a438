// Element properties from AT-SPI states.
#include "platform/linux/atspi_states.h"

namespace tallowby::platform::linux_os {

namespace {

bool has(AtspiStateSet* states, AtspiStateType state) { return atspi_state_set_contains(states, state) != FALSE; }

// A state set with SENSITIVE but without ENABLED comes from a toolkit that sets neither ENABLED
// nor SHOWING (everywhere else the two go together).
bool lacks_enabled_and_showing(AtspiStateSet* states) {
  return has(states, ATSPI_STATE_SENSITIVE) && !has(states, ATSPI_STATE_ENABLED);
}

}  // namespace

bool reads_as_enabled(AtspiStateSet* states) {
  return has(states, ATSPI_STATE_ENABLED) || lacks_enabled_and_showing(states);
}

bool reads_as_offscreen(AtspiStateSet* states) {
  if (!has(states, ATSPI_STATE_VISIBLE)) return true;
  return !has(states, ATSPI_STATE_SHOWING) && !lacks_enabled_and_showing(states);
}

}  // namespace tallowby::platform::linux_os
