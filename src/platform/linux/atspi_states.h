// How the states an AT-SPI element reports read as the element's properties. Toolkits differ:
// GTK 4 reports SENSITIVE but never ENABLED, and never SHOWING.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tallowby::platform::linux_os {

// Enabled: ENABLED, or SENSITIVE from a toolkit that does not report ENABLED.
bool reads_as_enabled(AtspiStateSet* states);

// Offscreen: not VISIBLE, or not SHOWING from a toolkit that reports SHOWING (one that also
// reports ENABLED; a missing SHOWING says nothing where neither is ever set).
bool reads_as_offscreen(AtspiStateSet* states);

// What the focus search learns of one focused element of a window.
struct FocusedFacts {
  int depth = 0;               // below the window
  bool editable_text = false;  // EDITABLE, with the Text interface
  bool has_caret = false;      // and a caret offset of 0 or more
};

// Which of a window's focused elements the user types in, as an index into `focused`; nullopt
// when there is none. Toolkits leave the focused state on more than that element (a spreadsheet's
// table beside the panel of the cell being edited, an editor's tab and filler, the viewport inside
// a multi-line editor): the deepest that holds editable text with a caret wins, then the deepest
// that holds editable text, then the deepest; the first met of equals.
std::optional<std::size_t> choose_focused(const std::vector<FocusedFacts>& focused);

// Whether an application's toolkit never reports a window active (GTK 4, its dialogs among
// them), so that its windows are searched for the focus without that state.
bool reports_no_active_window(std::string_view toolkit_name, std::string_view toolkit_version);

// How long the desktop is searched again for a focus when a search found none. A window gives up
// its focus while a shortcut's keyboard grab lasts, and its application may not yet have seen the
// grab end when the shortcut's work begins (on a busy desktop that took more than half a second):
// an active window without a focused element is such a window; without any active window the
// wait is short. When the window in front belongs to a process with no application on the bus
// (`foreground_accessible` false: a terminal, a window without accessibility above the field) no
// focus can come, and the answer is given at once; nullopt when the window in front is unknown.
std::chrono::milliseconds focus_wait(bool saw_active_window, std::optional<bool> foreground_accessible);

}  // namespace tallowby::platform::linux_os
