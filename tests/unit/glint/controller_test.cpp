// The controller's phases: shortcut presses, attempt transitions and stale results, the close
// confirmation, insertions, the quit guard and the poisoned lock.
#include <gtest/gtest.h>

#include "glint/controller.h"
#include "unit/glint/glint_fixture.h"

namespace tallowby::glint {
namespace {

using support::Json;
using testing::capture_of;
using testing::GlintApp;
using P = GlintPhase;

// Tests the Glint controller through the GlintApp fixture, which reaches each phase by the
// controller's own transitions and records both the attempt ids it starts and the state payloads
// sent to the popup. Each PressCase row gives a starting phase, the phase one press should reach,
// whether that press sends a state or starts an attempt, and the popup size expected afterwards:
// 88 by 88 for the small phases, 380 by 300 once a candidate exists. The other tests check these
// behaviours: late results from a closed or superseded attempt return false and send nothing;
// begin_insert needs both a candidate and a captured token; the quit guard refuses in specific
// states; and a poisoned lock reports inactive and refuses every change.
struct PressCase {
  P from;
  P to;
  bool state_sent;
  bool starts_attempt;
  double width;
  double height;
};

// A fresh fixture per row keeps rows independent. The four mid-attempt phases ignore the press
// entirely: the phase stays, no state is sent and no attempt starts, although the popup stays
// visible.
TEST(GlintPress, EachPhaseMovesAsTheTableSays) {
  const PressCase cases[] = {
      {P::inactive, P::armed, true, false, 88, 88},
      {P::armed, P::capturing_context, true, true, 88, 88},
      {P::failure, P::capturing_context, true, true, 88, 88},
      {P::candidate_ready, P::close_confirm, true, false, 380, 300},
      {P::inserted, P::close_confirm, true, false, 380, 300},
      {P::close_confirm, P::inserted, true, false, 380, 300},
      {P::capturing_context, P::capturing_context, false, false, 88, 88},
      {P::retrieving_related, P::retrieving_related, false, false, 88, 88},
      {P::generating, P::generating, false, false, 88, 88},
      {P::inserting, P::inserting, false, false, 380, 300},
  };
  for (const PressCase& c : cases) {
    // Labels any failure with the starting phase, so the failing row can be found among the ten.
    SCOPED_TRACE(std::string(phase_name(c.from)));
    GlintApp glint;
    glint.drive_to(c.from);
    // drive_to itself sends states and starts an attempt, so counts are taken here and only growth
    // caused by this one press is compared.
    const std::size_t states_before = glint.glint_states().size();
    const std::size_t attempts_before = glint.started_attempts.size();

    glint.press();

    EXPECT_EQ(glint.phase(), c.to);
    EXPECT_EQ(glint.glint_states().size() > states_before, c.state_sent);
    EXPECT_EQ(glint.started_attempts.size() > attempts_before, c.starts_attempt);
    EXPECT_TRUE(glint.popup().visible);
    EXPECT_EQ(glint.popup().logical_width, c.width);
    EXPECT_EQ(glint.popup().logical_height, c.height);
    if (c.state_sent) {
      // The payload names the phase as text, the same text phase_name gives, so the page sees the
      // phase it moved to.
      EXPECT_EQ(glint.glint_states().back()["phase"], phase_name(c.to));
    }
  }
}

// The first press only arms the popup; the second starts an attempt, and its id is 1, which is why
// current_attempt can use 0 to mean none.
TEST(GlintPress, FirstPressShowsAnEmptyArmedPopupAndTheFirstAttemptHasIdOne) {
  GlintApp glint;
  glint.press();
  EXPECT_TRUE(glint.popup().visible);
  const auto sent = glint.platform.app.emitted();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().window_label, "glint");
  EXPECT_EQ(sent.back().event, "tallowby:glint-state");
  // An exact string comparison, so key order and the null fields of an empty armed state are both
  // part of what is checked.
  EXPECT_EQ(sent.back().payload_json, R"({"phase":"armed","candidate":null,"action_message":null,"target_app":null})");
  glint.press();
  ASSERT_EQ(glint.started_attempts.size(), 1u);
  EXPECT_EQ(glint.started_attempts[0], 1u);
}

// Keep returns to whichever phase the confirmation was entered from, and the candidate "Draft
// reply" that drive_to set is still there afterwards.
TEST(GlintPress, CloseConfirmReturnsToCandidateReadyOrInsertedOnPressOrKeep) {
  GlintApp glint;
  glint.drive_to(P::candidate_ready);
  glint.press();
  ASSERT_EQ(glint.phase(), P::close_confirm);
  ASSERT_TRUE(glint.invoke("glint_keep"));
  EXPECT_EQ(glint.phase(), P::candidate_ready);
  EXPECT_EQ(glint.controller.snapshot_glint_state().candidate, "Draft reply");

  GlintApp after_insert;
  after_insert.drive_to(P::close_confirm);  // entered from inserted
  ASSERT_TRUE(after_insert.invoke("glint_keep"));
  EXPECT_EQ(after_insert.phase(), P::inserted);
}

// glint_keep succeeds outside the confirmation too; it leaves the phase alone but sends exactly
// one more state.
TEST(GlintPress, KeepOutsideTheConfirmationChangesNothingButSendsTheStateAgain) {
  GlintApp glint;
  glint.drive_to(P::generating);
  const std::size_t before = glint.glint_states().size();
  ASSERT_TRUE(glint.invoke("glint_keep"));
  EXPECT_EQ(glint.phase(), P::generating);
  EXPECT_EQ(glint.glint_states().size(), before + 1);
}

// Closing makes the attempt stale. Every later call with its id, whether a candidate, failure,
// phase change or capture, returns false and sends no state.
TEST(GlintAttempt, ResultsOfAnAttemptThatIsNoLongerCurrentAreDropped) {
  GlintApp glint;
  glint.drive_to(P::generating);
  const AttemptId old_attempt = glint.current_attempt();
  ASSERT_TRUE(glint.invoke("glint_close"));
  EXPECT_EQ(glint.phase(), P::inactive);
  EXPECT_FALSE(glint.popup().visible);
  EXPECT_EQ(glint.glint_states().back()["phase"], "inactive");

  const std::size_t sent = glint.glint_states().size();
  EXPECT_FALSE(glint.controller.set_candidate_ready(old_attempt, "late candidate"));
  EXPECT_FALSE(glint.controller.fail_attempt(old_attempt, "late failure"));
  EXPECT_FALSE(glint.controller.set_attempt_phase(old_attempt, P::generating));
  EXPECT_FALSE(glint.controller.store_captured_target(old_attempt, capture_of("old")));
  // Runs any main-thread work the late calls might have posted, so a refresh they queued would
  // show in the state count.
  glint.settle();
  EXPECT_EQ(glint.phase(), P::inactive);
  EXPECT_EQ(glint.glint_states().size(), sent);

  // Two presses, first arming and then starting an attempt. The new id is the old one plus one, so
  // ids keep counting across a close rather than restarting.
  glint.press();
  glint.press();
  const AttemptId new_attempt = glint.current_attempt();
  EXPECT_EQ(new_attempt, old_attempt + 1);
  // The old id stays stale while a newer attempt runs, and it cannot move the new attempt out of
  // capturing_context.
  EXPECT_FALSE(glint.controller.set_candidate_ready(old_attempt, "late candidate"));
  EXPECT_EQ(glint.phase(), P::capturing_context);
  EXPECT_TRUE(glint.controller.set_candidate_ready(new_attempt, "fresh"));
  EXPECT_EQ(glint.controller.snapshot_glint_state().candidate, "fresh");
}

// A failure keeps the captured target app "mail" and the message, but drops the candidate, so
// begin_insert has nothing to insert.
TEST(GlintAttempt, AFailureKeepsTheTargetAppAndDropsTheCandidateAndToken) {
  GlintApp glint;
  glint.drive_to(P::capturing_context);
  const AttemptId id = glint.current_attempt();
  ASSERT_TRUE(glint.controller.store_captured_target(id, capture_of("t", "mail")));
  ASSERT_TRUE(glint.controller.fail_attempt(id, "Glint could not retrieve Related Copies."));
  const GlintStatePayload state = glint.controller.snapshot_glint_state();
  EXPECT_EQ(state.phase, P::failure);
  EXPECT_EQ(state.action_message, "Glint could not retrieve Related Copies.");
  EXPECT_EQ(state.target_app, "mail");
  EXPECT_EQ(state.candidate, std::nullopt);
  EXPECT_EQ(glint.controller.begin_insert(), std::nullopt);

  // A retry starts a new attempt with everything cleared but the remembered nothing.
  glint.press();
  // The press from failure starts a new attempt, which clears the message and the remembered
  // target app alike.
  const GlintStatePayload retry = glint.controller.snapshot_glint_state();
  EXPECT_EQ(retry.phase, P::capturing_context);
  EXPECT_EQ(retry.action_message, std::nullopt);
  EXPECT_EQ(retry.target_app, std::nullopt);
}

// Order matters here: a candidate alone is refused, and only after the capture stores a token does
// begin_insert return both and move to inserting.
TEST(GlintInsert, BeginInsertNeedsACandidateAndATokenAndOnlyOneAtATime) {
  GlintApp glint;
  glint.drive_to(P::capturing_context);
  const AttemptId id = glint.current_attempt();
  ASSERT_TRUE(glint.controller.set_candidate_ready(id, "no token yet"));
  EXPECT_EQ(glint.controller.begin_insert(), std::nullopt) << "a candidate without a captured target";
  ASSERT_TRUE(glint.controller.store_captured_target(id, capture_of("tok")));
  const auto take = glint.controller.begin_insert();
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->target_token, "tok");
  EXPECT_EQ(take->candidate, "no token yet");
  EXPECT_EQ(glint.phase(), P::inserting);
  EXPECT_EQ(glint.controller.begin_insert(), std::nullopt) << "a second insertion while one runs";
}

// Closing during an insertion moves to inactive at once, but the quit guard keeps refusing until
// finish_insert ends the insertion.
TEST(GlintInsert, CloseDuringAnInsertionKeepsTheQuitGuardUntilItEnds) {
  GlintApp glint;
  glint.drive_to(P::inserting);
  ASSERT_TRUE(glint.invoke("glint_close"));
  EXPECT_EQ(glint.phase(), P::inactive);

  const auto refused = glint.controller.prepare_quit();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Insert and clipboard restoration are still running. Please wait, then quit again.");

  glint.controller.finish_insert(InsertStepResult(std::optional<std::string>("restored")));
  // The insertion's outcome belongs to a popup already closed, so it sets no message and does not
  // reopen anything.
  EXPECT_EQ(glint.phase(), P::inactive) << "the outcome of a closed popup is dropped";
  EXPECT_EQ(glint.controller.snapshot_glint_state().action_message, std::nullopt);
  EXPECT_TRUE(glint.controller.prepare_quit());
}

// Only a running insertion or a poisoned lock refuses; an allowed quit also leaves the controller
// inactive with no candidate.
TEST(GlintQuit, TheGuardAnswersByState) {
  struct Case {
    const char* name;
    P phase;
    bool poisoned;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"nothing shown", P::inactive, false, std::nullopt},
      {"a candidate shown", P::candidate_ready, false, std::nullopt},
      {"an insertion running", P::inserting, false,
       "Insert and clipboard restoration are still running. Please wait, then quit again."},
      {"a poisoned lock", P::candidate_ready, true, "Tallowby is busy. Please try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlintApp glint;
    glint.drive_to(c.phase);
    // Poisoning throws inside with_state, leaving the lock in the state a failed operation would.
    if (c.poisoned) GlintControllerTestAccess::poison(glint.controller);
    const auto decision = glint.controller.prepare_quit();
    if (c.refusal) {
      ASSERT_FALSE(decision);
      EXPECT_EQ(decision.error(), *c.refusal);
      // A refused quit changes nothing, so the checks of the reset state below apply only to
      // allowed quits.
      continue;
    }
    ASSERT_TRUE(decision);
    EXPECT_EQ(glint.phase(), P::inactive);
    EXPECT_EQ(glint.controller.snapshot_glint_state().candidate, std::nullopt);
  }
}

// Once a quit is allowed, a press starts no attempt (the count stays at the one drive_to started)
// and no insertion can begin.
TEST(GlintQuit, AfterAnAllowedQuitNoPressOrInsertionTakesEffect) {
  GlintApp glint;
  glint.drive_to(P::candidate_ready);
  ASSERT_TRUE(glint.controller.prepare_quit());
  glint.press();
  EXPECT_EQ(glint.phase(), P::inactive);
  EXPECT_EQ(glint.started_attempts.size(), 1u);
  EXPECT_EQ(glint.controller.begin_insert(), std::nullopt);
}

// The command is refused when it comes from the popup window, before the guard is asked, so the
// phase and the exit code are untouched; from main it replies null and exits with 0.
TEST(GlintQuit, QuitCommandOnlyFromTheMainWindow) {
  GlintApp glint;
  glint.drive_to(P::candidate_ready);
  const CommandReply from_popup = glint.invoke("quit_tallowby", Json::object(), "glint");
  ASSERT_FALSE(from_popup);
  EXPECT_EQ(from_popup.error(), "Quit is available in the main Tallowby window.");
  EXPECT_EQ(glint.phase(), P::candidate_ready) << "the guard was not asked";
  EXPECT_EQ(glint.platform.app.exit_code(), std::nullopt);

  const CommandReply from_main = glint.invoke("quit_tallowby");
  ASSERT_TRUE(from_main);
  EXPECT_EQ(*from_main, nullptr);
  EXPECT_EQ(glint.platform.app.exit_code(), 0);
  EXPECT_EQ(glint.phase(), P::inactive);
}

// A refused command carries the guard's refusal text as its error, and the app does not exit.
TEST(GlintQuit, ARefusedQuitCommandFailsWithTheRefusalAndDoesNotExit) {
  GlintApp glint;
  glint.drive_to(P::inserting);
  const CommandReply answer = glint.invoke("quit_tallowby");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Insert and clipboard restoration are still running. Please wait, then quit again.");
  EXPECT_EQ(glint.platform.app.exit_code(), std::nullopt);
}

// With the lock poisoned, the state reads as inactive with every field null, every change is
// refused and a press starts nothing, yet close still hides the popup and sends an inactive state.
TEST(GlintPoisonedLock, ReportsInactiveChangesNothingAndStillClosesThePopup) {
  GlintApp glint;
  glint.drive_to(P::candidate_ready);
  const AttemptId id = glint.current_attempt();
  GlintControllerTestAccess::poison(glint.controller);

  EXPECT_EQ(support::dump_compact(*glint.invoke("glint_get_state")),
            R"({"phase":"inactive","candidate":null,"action_message":null,"target_app":null})");
  EXPECT_FALSE(glint.controller.set_attempt_phase(id, P::generating));
  EXPECT_FALSE(glint.controller.fail_attempt(id, "x"));
  EXPECT_EQ(glint.controller.begin_insert(), std::nullopt);
  glint.controller.finish_insert(InsertStepResult(std::optional<std::string>()));

  const std::size_t attempts = glint.started_attempts.size();
  glint.press();
  EXPECT_EQ(glint.started_attempts.size(), attempts);

  const std::size_t sent = glint.glint_states().size();
  ASSERT_TRUE(glint.invoke("glint_close"));
  EXPECT_EQ(glint.glint_states().size(), sent + 1);
  EXPECT_EQ(glint.glint_states().back()["phase"], "inactive");
  EXPECT_FALSE(glint.popup().visible);
}

}  // namespace
}  // namespace tallowby::glint
