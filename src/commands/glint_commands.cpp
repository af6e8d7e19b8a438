/*
 * Commands behind the Glint popup, all working through the one GlintController held in app.states:
 * each reads or changes its state, then pushes the new state or a window change to the host. Work
 * on the native window (hide, fit) is posted to the main thread. Insertion is async: begin_insert
 * takes the candidate, the inserting state is emitted, the insert step runs on the blocking pool,
 * and finish_insert records the outcome before the final state is emitted. Timing spans measure
 * those emits and the whole accept-to-complete stretch.
 */
#include "commands/glint_commands.h"

#include <cmath>

#include "glint/controller.h"
#include "glint/popup_window.h"
#include "support/diagnostics.h"

namespace tallowby::commands {

using glint::GlintController;
using glint::GlintPhase;
using platform::kGlintWindow;

namespace {

// Error answer when a window other than the main one asks to quit.
constexpr std::string_view kQuitOnlyFromMain = "Quit is available in the main Tallowby window.";
// The insertion's work item failed or was dropped before it answered.
constexpr std::string_view kInsertWorkFailed = "Glint could not insert the text. Try reopening Glint.";

// Every command reads this same instance, so a state change made by one command is what the next
// one sees.
GlintController& controller(AppContext& app) { return app.states.get<GlintController>(); }

// The insertion step on the blocking pool, with its own failures turned into the popup's sentence.
// `take` lives in the awaiting command's frame, which outlasts the work item.
support::Task<glint::InsertStepResult> run_insert_step(AppContext& app, const glint::InsertTake& take) {
  // A reference into the controller's steps; when it is empty no insertion can run, and the popup
  // gets kInsertWorkFailed.
  const glint::RequestInsert& request_insert = controller(app).steps().request_insert;
  if (!request_insert) co_return support::fail(std::string(kInsertWorkFailed));
  // Stamped before the work is queued, so the step receives the moment it was handed to the pool.
  const std::uint64_t queued_at_ns = app.platform.system.monotonic_ns();
  auto insert = [&request_insert, &take, queued_at_ns] { return request_insert(take, queued_at_ns); };
  auto answered = co_await app.runtime.spawn_blocking(insert);
  // A false here means the work item itself failed or was dropped; the step's own result, success
  // or failure, passes through unchanged.
  if (!answered) co_return support::fail(std::string(kInsertWorkFailed));
  co_return std::move(*answered);
}

}  // namespace

CommandReply glint_get_state(AppContext& app, const CommandRequest&, const CommandArgs&) {
  return reply_ok(glint::to_json(controller(app).snapshot_glint_state()));
}

CommandReply glint_keep(AppContext& app, const CommandRequest&, const CommandArgs&) {
  controller(app).keep_glint();
  glint::refresh_glint_window(app.platform.app, controller(app));
  return reply_ok(nullptr);
}

// The closed state is emitted before the hide is posted, so the page gets it before its window
// goes away; any failure to hide is discarded.
CommandReply glint_close(AppContext& app, const CommandRequest&, const CommandArgs&) {
  controller(app).close_glint();
  glint::emit_glint_state(app.platform.app, controller(app));
  platform::AppHost& host = app.platform.app;
  host.post_to_main([&host] { (void)host.hide_window(kGlintWindow); });
  return reply_ok(nullptr);
}

CommandReply glint_resize(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  const double height = args.number("height");
  const GlintPhase phase = controller(app).snapshot_glint_state().phase;
  // Resizing only applies while a candidate or inserted text is shown; other phases and NaN or
  // infinite heights answer null and change nothing.
  if ((phase != GlintPhase::candidate_ready && phase != GlintPhase::inserted) || !std::isfinite(height)) {
    return reply_ok(nullptr);
  }
  // For example, a height of 312.2 rounds up to 313 before clamp_fitted_height bounds it.
  const double fitted = glint::clamp_fitted_height(std::ceil(height));
  platform::AppHost& host = app.platform.app;
  host.post_to_main([&host, &system = app.platform.system, fitted] {
    support::TimingSpan span(system, "native_window_fit");
    glint::fit_glint_window(host, glint::kExpandedWidth, fitted);
  });
  return reply_ok(nullptr);
}

CommandReply quit_tallowby(AppContext& app, const CommandRequest& request, const CommandArgs&) {
  if (request.window_label != platform::kMainWindow) return reply_error(std::string(kQuitOnlyFromMain));
  // When prepare_quit refuses, its error becomes the reply and exit is never reached.
  const support::Status<> decision = controller(app).prepare_quit();
  if (!decision) return reply_error(decision.error());
  app.platform.app.exit(0);
  return reply_ok(nullptr);
}

support::Task<CommandReply> glint_insert(AppContext& app, CommandRequest, CommandArgs args) {
  (void)args.optional_id32("traceId");  // accepted and not used
  // With nothing to take, the command answers null without emitting any state.
  std::optional<glint::InsertTake> take = controller(app).begin_insert();
  if (!take) co_return reply_ok(nullptr);

  support::TimingSpan accept_to_complete(app.platform.system, "insert_accept_to_complete_emit");
  {
    support::TimingSpan span(app.platform.system, "inserting_state_emit");
    glint::emit_glint_state(app.platform.app, controller(app));
  }
  // The take stays in this frame across the await, so the step can use it by reference.
  const glint::InsertStepResult outcome = co_await run_insert_step(app, *take);
  // The outcome is recorded whether it succeeded or failed; the emit that follows shows either.
  controller(app).finish_insert(outcome);
  {
    support::TimingSpan span(app.platform.system, "complete_state_emit");
    glint::emit_glint_state(app.platform.app, controller(app));
  }
  // Closed explicitly so that the span stops before the reply is returned.
  accept_to_complete.end();
  co_return reply_ok(nullptr);
}

}  // namespace tallowby::commands
