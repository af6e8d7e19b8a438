/*
 * Builds the GlintApp test core: a fake platform, a UIA worker started on first use, an app
 * context and a Glint controller whose attempt and insertion steps are test doubles. The attempt
 * double records each id and runs the given task, and the insertion double returns whatever
 * script_insert stored. settle and invoke both work by posting to the fake main loop and draining
 * it until their own marker has run. drive_to reaches any phase through presses and the
 * controller's own result calls, then refreshes the popup and checks the phase.
 */
#include "unit/glint/glint_fixture.h"

#include <chrono>
#include <memory>

namespace tallowby::glint::testing {

using support::Json;

namespace {

// The default attempt finishes at once, so starting an attempt does nothing beyond recording its
// id.
support::Task<void> attempt_that_returns() { co_return; }

}  // namespace

// Members are built in header order, so platform and states exist before the worker; the marker
// lambda reads states and app.platform only when it is called.
GlintApp::GlintApp(AttemptTask attempt)
    : worker(start_uia_worker_on_first_request(uia_worker_services(
          platform.bundle(),
          [this]() -> library::ClipboardMarker& { return library::clipboard_marker(states, app.platform); }))),
      app{platform.bundle(), runtime, states, ai_access::ServiceConfig{}},
      controller(make_controller(std::move(attempt))) {
  // Points APPDATA at this fixture's temporary folder, so paths built from it stay per test.
  platform.system.set_env("APPDATA", appdata_.path().string());
}

// Stops the runtime's threads before the members they use are destroyed.
GlintApp::~GlintApp() { runtime.shutdown(); }

GlintController& GlintApp::make_controller(AttemptTask attempt) {
  GlintSteps steps;
  // Called on the main thread by the press that starts the attempt.
  steps.run_attempt = [this, attempt = std::move(attempt)](AttemptId id) {
    // The id is recorded before the task runs, so current_attempt already sees it.
    started_attempts.push_back(id);
    return attempt ? attempt(id) : attempt_that_returns();
  };
  // Guarded by insert_mutex_, the same lock script_insert and insert_calls take. Without a
  // scripted outcome it answers an empty optional result.
  steps.request_insert = [this](const InsertTake& take, std::uint64_t) -> InsertStepResult {
    std::lock_guard lock(insert_mutex_);
    insert_calls_.push_back(take);
    if (insert_throws) throw std::runtime_error("worker gone");
    return insert_outcome_.value_or(InsertStepResult(std::optional<std::string>()));
  };
  auto made = std::make_shared<GlintController>(std::move(steps));
  // states owns the controller through the shared pointer; the returned reference stays valid
  // while states lives.
  states.manage(made);
  return *made;
}

void GlintApp::settle() {
  bool reached = false;
  // The marker is posted after everything queued so far, so once it runs, that earlier work has
  // run too.
  platform.app.post_to_main([&reached] { reached = true; });
  ASSERT_TRUE(platform.app.drain_until([&] { return reached; }, std::chrono::seconds(60)));
}

void GlintApp::press() {
  controller.activate_glint(platform.app, runtime);
  settle();
}

CommandReply GlintApp::invoke(const std::string& name, const Json& args, const std::string& window) {
  std::optional<CommandReply> answer;
  // The reply is moved into answer only on the main loop, so answer is written only while this
  // thread drains.
  const bool routed = route_ipc_command(app, CommandRequest{name, args, window}, [this, &answer](CommandReply reply) {
    platform.app.post_to_main([&answer, reply = std::move(reply)]() mutable { answer = std::move(reply); });
  });
  if (!routed) return reply_error("test: command " + name + " was not handled");
  if (!platform.app.drain_until([&] { return answer.has_value(); }, std::chrono::seconds(60))) {
    return reply_error("test: no reply within 60 s");
  }
  // Runs work the command posted after replying, such as a state refresh.
  settle();
  return std::move(*answer);
}

std::vector<Json> GlintApp::glint_states() const {
  std::vector<Json> states_sent;
  for (const auto& event : platform.app.emitted()) {
    // Keeps only state events sent to the popup window; other events and windows are ignored.
    if (event.window_label == platform::kGlintWindow && event.event == "tallowby:glint-state") {
      states_sent.push_back(*support::parse_json(event.payload_json));
    }
  }
  return states_sent;
}

AttemptId GlintApp::current_attempt() const { return started_attempts.empty() ? 0 : started_attempts.back(); }

// Inactive needs no step; one press arms the popup and a second starts the attempt whose id the
// later steps use.
void GlintApp::drive_to(GlintPhase target) {
  using P = GlintPhase;
  if (target == P::inactive) return;
  press();
  if (target == P::armed) return;
  press();
  const AttemptId id = current_attempt();
  switch (target) {
    case P::capturing_context:
      break;
    case P::retrieving_related:
    case P::generating:
      ASSERT_TRUE(controller.set_attempt_phase(id, target));
      break;
    case P::failure:
      ASSERT_TRUE(controller.fail_attempt(id, "No text was found."));
      break;
    // Candidate-ready and every later phase share one path: capture "token-1" for "editor", set
    // "Draft reply", then insert, finish and press, stopping at the target.
    default:
      ASSERT_TRUE(controller.store_captured_target(id, capture_of("token-1", "editor")));
      ASSERT_TRUE(controller.set_candidate_ready(id, "Draft reply"));
      if (target == P::candidate_ready) break;
      ASSERT_TRUE(controller.begin_insert().has_value());
      if (target == P::inserting) break;
      controller.finish_insert(InsertStepResult(std::optional<std::string>("restored")));
      if (target == P::inserted) break;
      press();
      break;
  }
  // Sends the current state once more so the popup matches the phase even when the last step sent
  // nothing.
  refresh_glint_window(platform.app, controller);
  settle();
  ASSERT_EQ(phase(), target);
}

void GlintApp::script_insert(InsertStepResult outcome) {
  std::lock_guard lock(insert_mutex_);
  insert_outcome_ = std::move(outcome);
}

std::vector<InsertTake> GlintApp::insert_calls() const {
  std::lock_guard lock(insert_mutex_);
  return insert_calls_;
}

}  // namespace tallowby::glint::testing
