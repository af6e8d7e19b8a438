// Element properties from AT-SPI states.
#include "platform/linux/atspi_states.h"

namespace tallowby::platform::linux_os {

namespace {

// gboolean has no strict true value, so any answer other than FALSE counts as the state being in
// the set.
bool has(AtspiStateSet* states, AtspiStateType state) { return atspi_state_set_contains(states, state) != FALSE; }

// A state set with SENSITIVE but without ENABLED comes from a toolkit that sets neither ENABLED
// nor SHOWING (everywhere else the two go together).
bool lacks_enabled_and_showing(AtspiStateSet* states) {
  // This is the only test for the GTK 4 kind of state set; both enabled and offscreen readings
  // depend on it.
  return has(states, ATSPI_STATE_SENSITIVE) && !has(states, ATSPI_STATE_ENABLED);
}

}  // namespace

bool reads_as_enabled(AtspiStateSet* states) {
  return has(states, ATSPI_STATE_ENABLED) || lacks_enabled_and_showing(states);
}

bool reads_as_offscreen(AtspiStateSet* states) {
  if (!has(states, ATSPI_STATE_VISIBLE)) return true;
  // An element that is visible but not SHOWING reads as offscreen only where the toolkit sets
  // SHOWING at all; for a SENSITIVE-without-ENABLED set the missing SHOWING is ignored and the
  // element reads as onscreen.
  return !has(states, ATSPI_STATE_SHOWING) && !lacks_enabled_and_showing(states);
}

// Example: {depth 3, editable}, {depth 2, editable, caret}, {depth 5} rank 1, 2, 0, so index 1
// wins though shallower. An empty vector leaves best unset, giving nullopt.
std::optional<std::size_t> choose_focused(const std::vector<FocusedFacts>& focused) {
  std::optional<std::size_t> best;
  auto rank = [](const FocusedFacts& facts) {
    return facts.has_caret && facts.editable_text ? 2 : (facts.editable_text ? 1 : 0);
  };
  for (std::size_t i = 0; i < focused.size(); ++i) {
    if (!best) {
      best = i;
      continue;
    }
    const FocusedFacts& held = focused[*best];
    const FocusedFacts& next = focused[i];
    // Strict comparisons keep the earlier of two elements equal in rank and depth.
    if (rank(next) > rank(held) || (rank(next) == rank(held) && next.depth > held.depth)) best = i;
  }
  return best;
}

bool reports_no_active_window(std::string_view toolkit_name, std::string_view toolkit_version) {
  return toolkit_name == "GTK" && toolkit_version.starts_with("4");
}

std::chrono::milliseconds focus_wait(bool saw_active_window, std::optional<bool> foreground_accessible) {
  constexpr std::chrono::milliseconds kActive{2000};
  constexpr std::chrono::milliseconds kNoActive{300};
  // Only an explicit false skips the wait; nullopt falls through, so (true, nullopt) waits 2000 ms
  // and (false, true) 300 ms.
  if (foreground_accessible == false) return std::chrono::milliseconds{0};
  return saw_active_window ? kActive : kNoActive;
}

}  // namespace tallowby::platform::linux_os
