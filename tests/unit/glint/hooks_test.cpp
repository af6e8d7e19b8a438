// The framework hooks: shortcut presses and releases, the setup hook's registration lines and
// position restore, and the window events of the quit flow.
#include <gtest/gtest.h>

#include <fstream>

#include "glint/hooks.h"
#include "glint/position_writer.h"
#include "library/store/store.h"
#include "unit/glint/glint_fixture.h"

namespace tallowby::glint {
namespace {

using platform::WindowEvent;
using testing::GlintApp;
using P = GlintPhase;

// Tests the Glint framework hooks with a GlintApp: shortcut presses and releases, registering the
// shortcut with its printed line and restoring the saved popup position, and the window events
// behind the quit flow. Helpers install the window-event hook as start-up does, build bare window
// events, and write a position file into a freshly prepared data folder before setup reads it.
const platform::Hotkey kAltC{.alt = true, .code = "KeyC"};

// The window-event hook as start-up installs it.
void install_window_event_hook(GlintApp& glint) {
  // The handler holds the fixture by reference, so events must only be delivered while the fixture
  // is alive.
  glint.platform.app.set_window_event_handler([&glint](WindowEvent& event) { on_window_event(glint.assist(), event); });
}

WindowEvent window_event(WindowEvent::Kind kind, std::string label) {
  WindowEvent event;
  event.kind = kind;
  event.window_label = std::move(label);
  return event;
}

// Left by an earlier run, in the data folder that run made.
void write_position_file(GlintApp& glint, const std::string& text) {
  // The position file lives inside the data folder, so the folder is prepared before the file is
  // written.
  library::prepare_data_folder(glint.platform.system);
  std::ofstream(glint_position_path(glint.platform.system), std::ios::binary) << text;
}

// A release changes nothing, while a press of a different hotkey still arms the popup, so only the
// press state is checked here, not the key.
TEST(GlintShortcut, OnlyPressesReachTheController) {
  GlintApp glint;
  on_glint_shortcut(glint.assist(), kAltC, platform::HotkeyState::released);
  glint.settle();
  EXPECT_EQ(glint.phase(), P::inactive);
  EXPECT_FALSE(glint.popup().visible);

  on_glint_shortcut(glint.assist(), platform::Hotkey{.ctrl = true, .alt = true, .code = "Space"},
                    platform::HotkeyState::pressed);
  glint.settle();
  EXPECT_EQ(glint.phase(), P::armed);
  EXPECT_TRUE(glint.popup().visible);
}

TEST(GlintSetupHook, RegistersAltCAndRestoresTheSavedPosition) {
  GlintApp glint;
  write_position_file(glint, R"({"version":1,"x":1520,"y":880})");
  ::testing::internal::CaptureStdout();
  register_glint_shortcut(glint.app.platform, kAltC);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tallowby global shortcut registered: Alt+C\n");
  EXPECT_EQ(glint.platform.global_shortcuts.registered(), std::vector<platform::Hotkey>{kAltC});
  // The saved x and y are applied to the popup's physical position during registration.
  EXPECT_EQ(glint.popup().position, (platform::PhysicalPosition{1520, 880}));

  // The registered shortcut's presses reach the controller through the handler start-up installs.
  glint.platform.global_shortcuts.set_handler([&glint](const platform::Hotkey& key, platform::HotkeyState state) {
    on_glint_shortcut(glint.assist(), key, state);
  });
  // Delivery returns true, and the single press arms the popup exactly once.
  ASSERT_TRUE(glint.platform.global_shortcuts.press(kAltC));
  glint.settle();
  EXPECT_EQ(glint.phase(), P::armed) << "one press, its release ignored";
}

// A failed registration writes one line to stderr and registers nothing, yet the saved position,
// even a negative x, is still restored.
TEST(GlintSetupHook, AFailedRegistrationWritesOneLineAndSetupGoesOn) {
  GlintApp glint;
  write_position_file(glint, R"({"version":1,"x":-1200,"y":40})");
  glint.platform.global_shortcuts.set_register_failure("the key is held by another program");
  ::testing::internal::CaptureStderr();
  register_glint_shortcut(glint.app.platform, kAltC);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not register Tallowby global shortcut: the key is held by another program\n");
  EXPECT_TRUE(glint.platform.global_shortcuts.registered().empty());
  EXPECT_EQ(glint.popup().position, (platform::PhysicalPosition{-1200, 40}));
}

// Every close of main is cancelled (delivery returns true). While inserting, the refusal goes to
// main as a JSON string; after finish_insert, the same event exits with code 0.
TEST(GlintWindowEvents, ClosingMainIsAlwaysCancelledThenTheGuardDecides) {
  GlintApp glint;
  install_window_event_hook(glint);
  WindowEvent close = window_event(WindowEvent::Kind::close_requested, "main");
  glint.drive_to(P::inserting);
  EXPECT_TRUE(glint.platform.app.deliver_window_event(close));
  EXPECT_EQ(glint.platform.app.exit_code(), std::nullopt);
  const auto sent = glint.platform.app.emitted();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().window_label, "main");
  EXPECT_EQ(sent.back().event, "tallowby:quit-refused");
  EXPECT_EQ(sent.back().payload_json,
            R"("Insert and clipboard restoration are still running. Please wait, then quit again.")");

  glint.controller.finish_insert(InsertStepResult(std::optional<std::string>("restored")));
  EXPECT_TRUE(glint.platform.app.deliver_window_event(close));
  EXPECT_EQ(glint.platform.app.exit_code(), 0);
}

// Popup closes, moves and other events return false and emit nothing. A moved main window also
// writes no position file.
TEST(GlintWindowEvents, OtherEventsAreIgnored) {
  GlintApp glint;
  install_window_event_hook(glint);
  glint.drive_to(P::candidate_ready);
  WindowEvent popup_close = window_event(WindowEvent::Kind::close_requested, "glint");
  WindowEvent main_moved = window_event(WindowEvent::Kind::moved, "main");
  main_moved.position = {5, 6};
  WindowEvent other = window_event(WindowEvent::Kind::other, "glint");
  const std::size_t sent = glint.platform.app.emitted().size();
  EXPECT_FALSE(glint.platform.app.deliver_window_event(popup_close));
  EXPECT_FALSE(glint.platform.app.deliver_window_event(main_moved));
  EXPECT_FALSE(glint.platform.app.deliver_window_event(other));
  glint.settle();
  EXPECT_EQ(glint.platform.app.emitted().size(), sent);
  EXPECT_EQ(glint.platform.app.exit_code(), std::nullopt);
  EXPECT_EQ(glint.phase(), P::candidate_ready);
  EXPECT_FALSE(std::filesystem::exists(glint_position_path(glint.platform.system)));
}

}  // namespace
}  // namespace tallowby::glint
