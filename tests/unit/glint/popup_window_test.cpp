// The popup's sizes by phase, the page's fitted height, and keeping the popup inside the work
// area of its monitor, on the in-memory host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "glint/popup_window.h"
#include "unit/glint/glint_fixture.h"

namespace tallowby::glint {
namespace {

using support::Json;
using testing::GlintApp;
using P = GlintPhase;

TEST(GlintResize, FitsTheHeightOnlyInTheTwoCandidatePhases) {
  struct Case {
    P phase;
    double height;
    double expected_height;  // 300 where nothing is fitted: the phase's own size stays
  };
  const Case cases[] = {
      {P::candidate_ready, 10, 152},
      {P::candidate_ready, 1000, 300},
      {P::candidate_ready, 200.2, 201},
      {P::inserted, 180, 180},
      {P::candidate_ready, std::numeric_limits<double>::quiet_NaN(), 300},
      {P::candidate_ready, std::numeric_limits<double>::infinity(), 300},
      {P::inserting, 180, 300},
      {P::close_confirm, 180, 300},
      {P::failure, 180, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(phase_name(c.phase)) + " " + std::to_string(c.height));
    GlintApp glint;
    glint.drive_to(c.phase);
    // Counted after drive_to, so only states sent by the resize would change the count.
    const std::size_t sent = glint.glint_states().size();
    const CommandReply answer = glint.invoke("glint_resize", Json{{"height", c.height}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(glint.popup().logical_width, 380);
    EXPECT_EQ(glint.popup().logical_height, c.expected_height);
    EXPECT_EQ(glint.glint_states().size(), sent) << "resizing sends no state";
  }
}

TEST(GlintResize, AHeightThatIsNotANumberIsAnArgumentError) {
  GlintApp glint;
  const CommandReply answer = glint.invoke("glint_resize", Json{{"height", "tall"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `height` for command `glint_resize`: invalid type: string \"tall\", expected f64");
}

TEST(GlintSize, TheFittedHeightSurvivesARefreshOnlyWhileTheWidthStaysAt380) {
  GlintApp glint;
  glint.drive_to(P::candidate_ready);
  ASSERT_TRUE(glint.invoke("glint_resize", Json{{"height", 201}}));
  ASSERT_TRUE(glint.invoke("glint_keep"));  // a refresh
  EXPECT_EQ(glint.popup().logical_height, 201);

  // A width of 381 breaks the 380 condition, so the next refresh returns to the phase's own 380 by
  // 300.
  ASSERT_TRUE(glint.platform.app.set_window_size("glint", 381, 201));
  ASSERT_TRUE(glint.invoke("glint_keep"));
  EXPECT_EQ(glint.popup().logical_width, 380);
  EXPECT_EQ(glint.popup().logical_height, 300);
}

TEST(GlintSize, TheConfirmationAndFailureAlwaysGetTheFullExpandedSize) {
  GlintApp glint;
  glint.drive_to(P::inserted);
  ASSERT_TRUE(glint.invoke("glint_resize", Json{{"height", 160}}));
  // The press moves inserted to close_confirm, which takes 300 however high the height fitted in
  // inserted was.
  glint.press();
  ASSERT_EQ(glint.phase(), P::close_confirm);
  EXPECT_EQ(glint.popup().logical_height, 300);
}

TEST(GlintSize, ThePopupIsKeptInsideTheWorkArea) {
  struct Case {
    const char* name;
    platform::PhysicalPosition work_area_at;
    platform::PhysicalSize work_area;
    platform::PhysicalPosition popup_at;
    platform::PhysicalPosition expected;
  };
  // At scale 1.0 the popup measures 380 by 300 physical pixels. Past the edges, x becomes 1920-380
  // = 1540 and y becomes 1040-300 = 740. A work area smaller than the popup pins it to the area's
  // top-left corner.
  const Case cases[] = {
      {"inside stays", {0, 0}, {1920, 1040}, {100, 120}, {100, 120}},
      {"past the right and bottom edges", {0, 0}, {1920, 1040}, {1800, 1000}, {1540, 740}},
      {"left of a monitor that is gone", {0, 0}, {1920, 1040}, {-1200, 40}, {0, 40}},
      {"a monitor left of the primary", {-1920, 0}, {1920, 1040}, {-1200, 40}, {-1200, 40}},
      {"larger than the work area", {10, 20}, {300, 200}, {50, 60}, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlintApp glint;
    // The same rectangle is given for both the monitor and its work area, at scale 1.0.
    glint.platform.app.set_monitor(platform::Monitor{c.work_area_at, c.work_area, c.work_area_at, c.work_area, 1.0});
    ASSERT_TRUE(glint.platform.app.set_window_position("glint", c.popup_at));
    glint.drive_to(P::candidate_ready);
    EXPECT_EQ(glint.popup().position, c.expected);
  }
}

}  // namespace
}  // namespace tallowby::glint
