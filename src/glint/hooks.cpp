/*
 * Connects framework callbacks to the Glint assist: shortcut presses call the controller's
 * activate_glint, setup registers the hotkey and, when the popup window exists, loads its saved
 * position. Moves of the popup window go to the position writer, and a close request on the main
 * window goes through the controller's prepare_quit, which either ends the app or sends the
 * refusal back to the main window.
 */
#include "glint/hooks.h"

#include <cstdio>
#include <string>

#include "glint/controller.h"
#include "glint/popup_window.h"
#include "glint/position_writer.h"
#include "support/json.h"

namespace tallowby::glint {

using platform::WindowEvent;

namespace {

// Sent to the main window when a quit is refused, carrying the refusal reason as compact JSON.
constexpr std::string_view kQuitRefusedEvent = "tallowby:quit-refused";

}  // namespace

void on_glint_shortcut(Assist assist, const platform::Hotkey&, platform::HotkeyState state) {
  if (state != platform::HotkeyState::pressed) return;
  assist.controller.activate_glint(assist.platform.app, assist.runtime);
}

void register_glint_shortcut(platform::Platform& platform, const std::optional<platform::Hotkey>& hotkey) {
  if (hotkey) {
    const support::Status<> registered = platform.global_shortcuts.register_hotkey(*hotkey);
    if (registered) {
      std::fputs("Tallowby global shortcut registered: Alt+C\n", stdout);
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "Could not register Tallowby global shortcut: %s\n", registered.error().c_str());
    }
  }
  if (popup_window_exists(platform.app)) load_glint_position(platform.app, platform.system);
}

void on_window_event(Assist assist, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::moved && event.window_label == platform::kGlintWindow) {
    assist.positions.update_glint_position(event.position);
  } else if (event.kind == WindowEvent::Kind::close_requested && event.window_label == platform::kMainWindow) {
    on_main_close_requested(assist, event);
  }
}

// Unlike a main-window close, a refusal here emits nothing to the window.
bool on_termination_requested(Assist assist) { return assist.controller.prepare_quit().ok(); }

void on_main_close_requested(Assist assist, WindowEvent& event) {
  // Cancelled before the guard runs, so a refused quit leaves the window open and exit comes only
  // through app.exit.
  if (event.prevent_close != nullptr) *event.prevent_close = true;
  const support::Status<> decision = assist.controller.prepare_quit();
  if (decision) {
    assist.platform.app.exit(0);
    return;
  }
  assist.platform.app.emit_to(platform::kMainWindow, kQuitRefusedEvent,
                              support::dump_compact(support::OrderedJson(decision.error())));
}

}  // namespace tallowby::glint
