// The Glint assist's framework hooks: the shortcut handler, the setup hook that registers the
// popup shortcut and restores the popup's place, and the window-event hook with the quit flow.
#pragma once

#include <optional>

#include "glint/assist.h"
#include "platform/global_shortcuts.h"

namespace tallowby::glint {

// Presses activate the popup; releases are ignored, and so is which shortcut it was.
void on_glint_shortcut(Assist assist, const platform::Hotkey& shortcut, platform::HotkeyState state);
// Runs once when the main loop is ready; a failed registration only writes a line. The hotkey is
// the chosen shortcut mode's; none (the mode "disabled") registers nothing.
void register_glint_shortcut(platform::Platform& platform, const std::optional<platform::Hotkey>& hotkey);
// A move of the popup goes to the position writer and a close request of `main` to the quit
// flow; every other event is ignored.
void on_window_event(Assist assist, platform::WindowEvent& event);
// The close of `main` is always cancelled; the quit guard then decides.
void on_main_close_requested(Assist assist, platform::WindowEvent& event);
// The system asks the program to end: true when the quit guard lets it end now, and then no
// attempt or insertion starts any more; false while an insertion runs (the caller asks again).
bool on_termination_requested(Assist assist);

}  // namespace tallowby::glint
