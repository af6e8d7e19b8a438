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

constexpr std::string_view kQuitRefusedEvent = "tallowby:quit-refused";

}  // namespace

void on_glint_shortcut(AppContext& app, const platform::Hotkey&, platform::HotkeyState state) {
  if (state != platform::HotkeyState::pressed) return;
  app.states.get<GlintController>().activate_glint(app);
}

void register_glint_shortcut(AppContext& app, const std::optional<platform::Hotkey>& hotkey) {
  if (hotkey) {
    const support::Status<> registered = app.platform.global_shortcuts.register_hotkey(*hotkey);
    if (registered) {
      std::fputs("Tallowby global shortcut registered: Alt+C\n", stdout);
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "Could not register Tallowby global shortcut: %s\n", registered.error().c_str());
    }
  }
  if (popup_window_exists(app.platform.app)) load_glint_position(app.platform.app, app.platform.system);
}

void on_window_event(AppContext& app, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::moved && event.window_label == platform::kGlintWindow) {
    app.states.get<GlintPositionSaves>().update_glint_position(event.position);
  } else if (event.kind == WindowEvent::Kind::close_requested && event.window_label == platform::kMainWindow) {
    on_main_close_requested(app, event);
  }
}

void on_main_close_requested(AppContext& app, WindowEvent& event) {
  if (event.prevent_close != nullptr) *event.prevent_close = true;
  const support::Status<> decision = app.states.get<GlintController>().prepare_quit();
  if (decision) {
    app.platform.app.exit(0);
    return;
  }
  app.platform.app.emit_to(platform::kMainWindow, kQuitRefusedEvent,
                           support::dump_compact(support::OrderedJson(decision.error())));
}

}  // namespace tallowby::glint
