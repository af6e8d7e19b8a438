// The popup window on the real host under a window manager: its size after each phase (it also
// shrinks), a saved place on a monitor that is gone brought onto the screen before the first
// show, and the manager's own placing never taken for a move of the user's.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glint/popup_window.h"
#include "platform/linux/gtk_app_host.h"
#include "platform/linux_session.h"

namespace tallowby::platform::linux_os {
namespace {

using namespace std::chrono_literals;
using glint::GlintPhase;

constexpr std::array<WindowSpec, 2> kWindows{{
    {.label = kMainWindow, .page = "index.html", .title = "Tallowby", .width = 800, .height = 600},
    {.label = kGlintWindow,
     .page = "glint.html",
     .title = "Glint",
     .width = 88,
     .height = 88,
     .resizable = false,
     .decorated = false,
     .visible = false,
     .always_on_top = true,
     .in_taskbar = false,
     .focusable = false},
}};
constexpr AppSpec kApp{.identity = {"Tallowby", "1.1.0", "com.orvane.tallowby.popup-test"},
                       .windows = kWindows,
                       .icon = "assets/logo.png"};

// Generous: only reached when something is broken.
bool serve_until(const std::function<bool()>& done, std::chrono::seconds patience = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Serves the loop until nothing has changed for a while: the manager's answers have all come.
void settle(GtkAppHost& host) {
  std::optional<PhysicalSize> size;
  std::optional<PhysicalPosition> place;
  for (int quiet = 0; quiet < 40;) {
    for (int i = 0; i < 5; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
    const auto now_size = host.inner_size(kGlintWindow);
    const auto now_place = host.outer_position(kGlintWindow);
    quiet = (now_size == size && now_place == place) ? quiet + 1 : 0;
    size = now_size;
    place = now_place;
  }
}

bool inside(PhysicalPosition place, PhysicalSize size, const Monitor& monitor) {
  const auto& area = monitor.work_area_position;
  const auto& extent = monitor.work_area_size;
  return place.x >= area.x && place.y >= area.y && place.x + std::int64_t{size.width} <= area.x + std::int64_t{extent.width} &&
         place.y + std::int64_t{size.height} <= area.y + std::int64_t{extent.height};
}

TEST(PopupWindow, SizesFollowThePhasesAndAPlaceOffTheScreenComesBackUnderAWindowManager) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display: run inside scripts/headless-session";
  tallowby::testing::ChildProcess window_manager({"openbox", "--sm-disable"}, "");
  ASSERT_TRUE(tallowby::testing::eventually([] {
    return tallowby::testing::run_and_read({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  })) << "openbox did not start";

  auto context = GtkAppHost::build_context(kApp);
  ASSERT_TRUE(context) << context.error();
  GtkAppHost host;
  host.use_context(std::move(*context));
  host.set_command_handler([](IncomingCommand command) { command.reply(true, "null"); });
  std::vector<PhysicalPosition> moves;
  host.set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::moved && event.window_label == kGlintWindow) moves.push_back(event.position);
  });

  const auto checks = [&] {
    const std::optional<Monitor> monitor = host.primary_monitor();
    ASSERT_TRUE(monitor);
    // A saved place on monitors that are gone, applied while the popup is hidden; the first show
    // (the size for `armed`, then the show) puts it on the screen.
    for (const PhysicalPosition saved : {PhysicalPosition{-1200, 40}, PhysicalPosition{5000, 300}}) {
      SCOPED_TRACE(::testing::Message() << "saved at " << saved.x << "," << saved.y);
      ASSERT_TRUE(host.hide_window(kGlintWindow));
      settle(host);
      ASSERT_TRUE(host.set_window_position(kGlintWindow, saved));
      glint::apply_glint_size_for_phase(host, GlintPhase::armed);
      ASSERT_TRUE(host.show_window(kGlintWindow));
      settle(host);
      const auto place = host.outer_position(kGlintWindow);
      const auto size = host.outer_size(kGlintWindow);
      ASSERT_TRUE(place && size);
      EXPECT_TRUE(inside(*place, *size, *monitor)) << "at " << place->x << "," << place->y;
    }
    moves.clear();

    // The size after each phase, shrinking as well as growing.
    struct Step {
      GlintPhase phase;
      std::optional<double> fitted_height;  // the page's fit, after the size for the phase
      PhysicalSize expected;
    };
    const Step steps[] = {
        {GlintPhase::armed, std::nullopt, {88, 88}},
        {GlintPhase::failure, std::nullopt, {380, 300}},
        {GlintPhase::armed, std::nullopt, {88, 88}},
        {GlintPhase::candidate_ready, 152, {380, 152}},
        {GlintPhase::candidate_ready, std::nullopt, {380, 152}},
        {GlintPhase::inserted, 210, {380, 210}},
        {GlintPhase::close_confirm, std::nullopt, {380, 300}},
        {GlintPhase::candidate_ready, 152, {380, 152}},
        {GlintPhase::inactive, std::nullopt, {88, 88}},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(::testing::Message() << "phase " << static_cast<int>(step.phase) << " fitted "
                                      << step.fitted_height.value_or(0));
      glint::apply_glint_size_for_phase(host, step.phase);
      if (step.fitted_height) glint::fit_glint_window(host, glint::kExpandedWidth, *step.fitted_height);
      EXPECT_TRUE(serve_until([&] { return host.inner_size(kGlintWindow) == step.expected; }, 5s))
          << "inner " << host.inner_size(kGlintWindow)->width << "x" << host.inner_size(kGlintWindow)->height;
      settle(host);
      EXPECT_EQ(host.inner_size(kGlintWindow), step.expected);
    }

    // Hidden and shown again after an expanded use, the popup stays where it was, and nothing
    // the program or the manager did counts as the user's move.
    glint::apply_glint_size_for_phase(host, GlintPhase::failure);
    settle(host);
    const PhysicalPosition place = *host.outer_position(kGlintWindow);
    ASSERT_TRUE(host.hide_window(kGlintWindow));
    settle(host);
    glint::apply_glint_size_for_phase(host, GlintPhase::armed);
    ASSERT_TRUE(host.show_window(kGlintWindow));
    settle(host);
    EXPECT_EQ(host.outer_position(kGlintWindow), place);
    EXPECT_TRUE(moves.empty()) << moves.size() << " moves, the first to " << moves.front().x << "," << moves.front().y;
  };
  host.set_setup_hook([&] {
    checks();
    host.exit(0);
  });
  std::string error;
  EXPECT_EQ(host.run(error), 0) << error;
}

}  // namespace
}  // namespace tallowby::platform::linux_os
