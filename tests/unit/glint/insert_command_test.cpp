// The insert command: what the insertion step is handed, and the popup state each outcome
// leaves behind.
#include <gtest/gtest.h>

#include "unit/ai_access/service_fixture.h"
#include "unit/glint/glint_fixture.h"
#include "unit/glint/glint_world.h"

namespace tallowby::glint {
namespace {

using support::Json;
using testing::GlintApp;
using P = GlintPhase;

// Drives a GlintApp harness to a phase, scripts what the insertion step returns (or makes it
// throw), invokes `glint_insert`, and checks the reply, the recorded insertion calls, the
// controller's snapshot and the states sent. restored_with builds a successful step result that
// carries only a restore status, so the table rows read as statuses. The tests cover each
// outcome's phase and message, a retry after a refused insertion, the phases where the command
// does nothing, and a traceId too large for u32 that fails before any step runs. The last test
// runs the real start-up wiring against an accessibility worker on a fake desktop.
InsertStepResult restored_with(std::optional<std::string> status) { return InsertStepResult(std::move(status)); }

TEST(GlintInsertCommand, EachOutcomeSetsThePhaseAndMessage) {
  struct Case {
    const char* name;
    std::optional<InsertStepResult> outcome;  // nullopt: the step throws
    P phase;
    std::string message;
  };
  // Every status from a successful step lands in inserted, and only the wording differs. A refused
  // step or a thrown work item falls back to candidate_ready, so Insert stays available.
  const Case cases[] = {
      {"no restore status", restored_with(std::nullopt), P::inserted, "Text inserted"},
      {"restored", restored_with("restored"), P::inserted, "Text inserted"},
      {"newer copy kept", restored_with("skipped_newer_clipboard"), P::inserted,
       "Text inserted. Your newer clipboard copy was kept."},
      {"restore failed", restored_with("failed_ole_flush"), P::inserted,
       "Text inserted, but the previous clipboard could not be restored. Do not insert again."},
      {"insertion refused", InsertStepResult(support::fail("The focused field changed. Click the original field before inserting.")),
       P::candidate_ready, "The focused field changed. Click the original field before inserting."},
      {"work item failed", std::nullopt, P::candidate_ready, "Glint could not insert the text. Try reopening Glint."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlintApp glint;
    glint.drive_to(P::candidate_ready);
    // A nullopt outcome scripts nothing and sets insert_throws instead, so exactly one of the two
    // paths runs per case.
    if (c.outcome) glint.script_insert(*c.outcome);
    glint.insert_throws = !c.outcome;

    // The command replies null in every case; the outcome shows only in the snapshot and the
    // pushed states.
    const CommandReply answer = glint.invoke("glint_insert");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nullptr);

    // Each invoke makes one step call with no automatic retry, even when the step fails or throws.
    // The token and candidate are the values drive_to left in candidate_ready.
    ASSERT_EQ(glint.insert_calls().size(), 1u);
    EXPECT_EQ(glint.insert_calls()[0].target_token, "token-1");
    EXPECT_EQ(glint.insert_calls()[0].candidate, "Draft reply");
    const GlintStatePayload state = glint.controller.snapshot_glint_state();
    EXPECT_EQ(state.phase, c.phase);
    EXPECT_EQ(state.action_message, c.message);
    EXPECT_EQ(state.candidate, "Draft reply") << "kept for another try";

    // The last two pushed states show the transition: inserting is sent first, then the outcome's
    // phase.
    const auto sent = glint.glint_states();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2]["phase"], "inserting");
    EXPECT_EQ(sent.back()["phase"], phase_name(c.phase));
  }
}

TEST(GlintInsertCommand, AFailedInsertionCanBeTriedAgainWithTheSameTarget) {
  GlintApp glint;
  glint.drive_to(P::candidate_ready);
  glint.script_insert(InsertStepResult(support::fail("Click the original field before inserting.")));
  // A numeric traceId and then an explicit null are both accepted. The second call must still
  // reach token-1, so a refused insertion does not use up the captured target.
  const CommandReply first = glint.invoke("glint_insert", Json{{"traceId", 7u}});
  ASSERT_TRUE(first) << support::dump_compact(first.error());
  glint.script_insert(restored_with("restored"));
  ASSERT_TRUE(glint.invoke("glint_insert", Json{{"traceId", nullptr}}));
  ASSERT_EQ(glint.insert_calls().size(), 2u);
  EXPECT_EQ(glint.insert_calls()[1].target_token, "token-1");
  EXPECT_EQ(glint.phase(), P::inserted);
}

TEST(GlintInsertCommand, WithoutACandidateReadyNothingHappens) {
  // In every phase other than candidate_ready the command is a no-op that still replies null: no
  // step call, no phase change and no extra state pushed.
  for (P phase : {P::inactive, P::generating, P::inserted, P::close_confirm}) {
    SCOPED_TRACE(std::string(phase_name(phase)));
    GlintApp glint;
    glint.drive_to(phase);
    // Counted after drive_to, so only states caused by the insert would change the count.
    const std::size_t sent = glint.glint_states().size();
    const CommandReply answer = glint.invoke("glint_insert");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nullptr);
    EXPECT_TRUE(glint.insert_calls().empty());
    EXPECT_EQ(glint.phase(), phase);
    EXPECT_EQ(glint.glint_states().size(), sent);
  }
}

TEST(GlintInsertCommand, ATraceIdOutsideItsRangeIsAnArgumentErrorBeforeAnythingHappens) {
  GlintApp glint;
  glint.drive_to(P::candidate_ready);
  // 4294967296 is 2^32, one past the largest u32, so argument parsing rejects it and leaves the
  // phase and the call list as drive_to set them.
  const CommandReply answer = glint.invoke("glint_insert", Json{{"traceId", 4294967296u}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `traceId` for command `glint_insert`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(glint.phase(), P::candidate_ready);
  EXPECT_TRUE(glint.insert_calls().empty());
}

TEST(GlintInsertCommand, AsStartUpWiresItTheAttemptAndTheInsertionGoToTheAccessibilityWorker) {
  tallowby::testing::ServiceRig rig;  // the controller and the worker as start-up registers them
  rig.service.add_credential("wired-credential");
  rig.store().set_secret("wired-credential");
  auto& desk = rig.app.platform;
  // A visible foreground window of the fake app process, with a focused writable edit inside a
  // pane that holds the text the capture reads.
  desk.windows.add_window({.handle = testing::kAppWindow, .title = "Plans - Notes",
                           .process_id = platform::fake::kFakeAppProcessId, .thread_id = {}, .visible = true});
  desk.windows.set_foreground(testing::kAppWindow);
  const auto editor = desk.accessibility.root().add_child({.control_type = platform::ControlType::pane})
                          .add_child(testing::writable_edit());
  testing::type_into(editor, "Hello there");
  desk.accessibility.set_focus(editor);

  auto& controller = rig.app.states.get<GlintController>();
  controller.activate_glint(desk.app, rig.app.runtime);
  controller.activate_glint(desk.app, rig.app.runtime);
  // drain_until runs the app's pending work until candidate_ready appears or 60 seconds pass; on
  // failure the snapshot is dumped as JSON.
  ASSERT_TRUE(desk.app.drain_until([&] { return controller.snapshot_glint_state().phase == P::candidate_ready; },
                                   std::chrono::seconds(60)))
      << support::dump_compact(to_json(controller.snapshot_glint_state()));

  // The field changes before Insert: the worker, holding the captured target, refuses it.
  testing::type_into(editor, "Hello there, friend");
  // The command still succeeds. The refusal arrives as the state's message, and the generated
  // candidate stays for another try.
  ASSERT_TRUE(rig.app.invoke("glint_insert"));
  const GlintStatePayload state = controller.snapshot_glint_state();
  EXPECT_EQ(state.phase, P::candidate_ready);
  EXPECT_EQ(state.candidate, "Thanks, I will send it today.");
  EXPECT_EQ(state.action_message,
            "The writing position or text changed. Close Glint and generate a new candidate before inserting.");
}

}  // namespace
}  // namespace tallowby::glint
