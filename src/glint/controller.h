// The Glint controller: the one owner of the popup's state. It decides the phase for shortcut
// presses, popup commands, attempt transitions, insertions and the quit guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_host.h"
#include "library/clips/captured_context.h"
#include "support/json.h"
#include "support/result.h"
#include "support/runtime.h"

namespace tallowby::glint {

enum class GlintPhase : std::uint8_t {
  inactive = 0,
  armed = 1,
  capturing_context = 2,
  retrieving_related = 3,
  generating = 4,
  candidate_ready = 5,
  inserting = 6,
  inserted = 7,
  close_confirm = 8,
  failure = 9,
};

std::string_view phase_name(GlintPhase phase);
// Phases 5 to 9 show the expanded popup, 0 to 4 the compact one.
bool is_expanded(GlintPhase phase);
// The three candidate phases keep the height the page fitted.
bool keeps_fitted_height(GlintPhase phase);

using AttemptId = std::uint64_t;

struct GlintState {
  std::optional<AttemptId> attempt_id;
  std::optional<std::string> candidate;
  std::optional<std::string> action_message;
  std::optional<std::string> target_app;
  GlintPhase phase = GlintPhase::inactive;
  std::optional<std::string> target_token;
  bool quitting = false;
  bool insert_in_progress = false;
  std::optional<GlintPhase> phase_before_close_confirm;
};

// What the popup page is shown.
struct GlintStatePayload {
  GlintPhase phase = GlintPhase::inactive;
  std::optional<std::string> candidate;
  std::optional<std::string> action_message;
  std::optional<std::string> target_app;
};

support::OrderedJson to_json(const GlintStatePayload& payload);

// What an insertion takes from the controller.
struct InsertTake {
  std::string target_token;
  std::string candidate;
};

// How an insertion ended: success with the clipboard restore status (absent when none was
// reported), or failure with the sentence for the popup.
using InsertStepResult = support::Result<std::optional<std::string>>;

// The task of one attempt, spawned on the runtime with the attempt's id; not awaited.
using AttemptTask = std::function<support::Task<void>(AttemptId)>;
// The blocking insertion of a candidate into its target field; runs on the blocking pool.
// `queued_at_ns` is the monotonic time at which the command handed it on.
using RequestInsert = std::function<InsertStepResult(const InsertTake&, std::uint64_t queued_at_ns)>;

// The steps other parts of the assist plug into the controller. An empty attempt task starts
// nothing: the popup stays in `capturing_context` until it is closed. An empty insertion step
// counts as an insertion whose work could not run.
struct GlintSteps {
  AttemptTask run_attempt;
  RequestInsert request_insert;
};

class GlintController {
 public:
  explicit GlintController(GlintSteps steps = {});
  GlintController(const GlintController&) = delete;
  GlintController& operator=(const GlintController&) = delete;

  const GlintSteps& steps() const { return steps_; }

  GlintStatePayload snapshot_glint_state() const;

  // The shortcut press: changes the phase and applies the size, show, emit or attempt start.
  void activate_glint(platform::AppHost& host, support::Runtime& runtime);

  // Attempt transitions: applied only while `id` is the current attempt. None sends an event;
  // the caller refreshes the popup when one answers true.
  bool store_captured_target(AttemptId id, const library::CapturedContext& capture);
  bool set_attempt_phase(AttemptId id, GlintPhase phase);
  bool set_candidate_ready(AttemptId id, std::string candidate);
  bool fail_attempt(AttemptId id, std::string message);

  // Takes the candidate and its target for an insertion, or nothing when none may start.
  std::optional<InsertTake> begin_insert();
  void finish_insert(const InsertStepResult& outcome);

  // Allowed, or refused with the sentence to show.
  support::Status<> prepare_quit();

  // The state changes of the popup's keep and close commands.
  void keep_glint();
  void close_glint();

 private:
  friend struct GlintControllerTestAccess;

  enum class PressAction { show, start, emit, none };

  PressAction choose_press_action();
  // Makes `id` the current attempt; false when the lock is poisoned or quitting.
  bool start_attempt(AttemptId id);
  // Runs `change` only while `id` is the current attempt; answers whether it ran.
  template <class F>
  bool change_current_attempt(AttemptId id, F&& change);

  // Runs `change` on the state under the lock and answers its result; nullopt when the lock is
  // poisoned. An exception leaving `change` poisons the lock for the rest of the process.
  template <class Self, class F>
  static auto with_state(Self& self, F&& change) -> std::optional<decltype(change(self.state_))> {
    std::lock_guard lock(self.mutex_);
    if (self.poisoned_) return std::nullopt;
    try {
      return change(self.state_);
    } catch (...) {
      self.poisoned_ = true;
      throw;
    }
  }

  GlintSteps steps_;
  mutable std::mutex mutex_;
  GlintState state_;
  mutable bool poisoned_ = false;
  std::atomic<AttemptId> next_attempt_id_{1};
};

// The popup side, callable from any thread: the window work is carried to the main thread.
// Refresh applies the size for the current phase, then sends the state; emit only sends it.
void refresh_glint_window(platform::AppHost& host, const GlintController& controller);
void emit_glint_state(platform::AppHost& host, const GlintController& controller);

}  // namespace tallowby::glint
