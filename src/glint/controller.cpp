/*
 * Keeps the popup's state behind one mutex and turns shortcut presses, attempt progress,
 * insertions, popup commands and quit requests into phase changes. Every read and change goes
 * through with_state, so once the lock is poisoned each query falls back to a default: an inactive
 * snapshot, no press action, false, or no insertion. Attempt transitions carry an attempt id and
 * are dropped once a newer attempt or a reset has replaced it, so a late attempt task cannot
 * overwrite the popup. Window work is posted to the main thread and skipped while the popup window
 * does not exist. An insertion runs between begin_insert and finish_insert, and insert_in_progress
 * refuses a second insertion or a quit in between.
 */
#include "glint/controller.h"

#include <memory>

#include "glint/popup_window.h"

namespace tallowby::glint {

using platform::kGlintWindow;
using support::OrderedJson;

namespace {

// The host event that carries every visible change to the popup page.
constexpr std::string_view kGlintStateEvent = "tallowby:glint-state";

// Answer to a quit when the state lock is poisoned, so nothing can be decided.
constexpr std::string_view kQuitBusy = "Tallowby is busy. Please try again.";
constexpr std::string_view kQuitWhileInserting =
    "Insert and clipboard restoration are still running. Please wait, then quit again.";

// `action_message` after a successful insertion, by the clipboard restore status.
constexpr std::string_view kRestoreRestored = "restored";
constexpr std::string_view kRestoreSkippedNewer = "skipped_newer_clipboard";
constexpr std::string_view kInserted = "Text inserted";
constexpr std::string_view kInsertedNewerKept = "Text inserted. Your newer clipboard copy was kept.";
constexpr std::string_view kInsertedNotRestored =
    "Text inserted, but the previous clipboard could not be restored. Do not insert again.";

// Absent values become JSON null, so the page always gets every key.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// Back to no attempt and the `inactive` phase; `quitting` and `insert_in_progress` stay.
void reset_popup(GlintState& state) {
  // Clearing attempt_id makes any running attempt's later transitions fail their id check.
  state.attempt_id.reset();
  state.candidate.reset();
  state.action_message.reset();
  state.target_app.reset();
  state.target_token.reset();
  state.phase_before_close_confirm.reset();
  state.phase = GlintPhase::inactive;
}

// Leaves the close confirmation for the phase it was entered from.
void return_from_close_confirm(GlintState& state) {
  // With no remembered phase, candidate_ready is assumed.
  state.phase = state.phase_before_close_confirm.value_or(GlintPhase::candidate_ready);
  state.phase_before_close_confirm.reset();
}

std::string_view inserted_message(const std::optional<std::string>& restore_status) {
  // A missing status counts as restored; any status other than the two known ones gets the warning
  // not to insert again.
  if (!restore_status || *restore_status == kRestoreRestored) return kInserted;
  if (*restore_status == kRestoreSkippedNewer) return kInsertedNewerKept;
  return kInsertedNotRestored;
}

void send_state(platform::AppHost& host, const GlintStatePayload& payload) {
  // Without a popup window nothing is sent.
  if (!popup_window_exists(host)) return;
  host.emit_to(kGlintWindow, kGlintStateEvent, support::dump_compact(to_json(payload)));
}

void emit_now(platform::AppHost& host, const GlintController& controller) {
  // The snapshot is taken when this runs on the main thread, unlike refresh_glint_window, which
  // takes it at its call.
  send_state(host, controller.snapshot_glint_state());
}

void refresh_now(platform::AppHost& host, const GlintController& controller) {
  if (!popup_window_exists(host)) return;
  // The size for the phase is applied before the page gets the state.
  apply_glint_size_for_phase(host, controller.snapshot_glint_state().phase);
  emit_now(host, controller);
}

}  // namespace

std::string_view phase_name(GlintPhase phase) {
  switch (phase) {
    case GlintPhase::inactive: return "inactive";
    case GlintPhase::armed: return "armed";
    case GlintPhase::capturing_context: return "capturing_context";
    case GlintPhase::retrieving_related: return "retrieving_related";
    case GlintPhase::generating: return "generating";
    case GlintPhase::candidate_ready: return "candidate_ready";
    case GlintPhase::inserting: return "inserting";
    case GlintPhase::inserted: return "inserted";
    case GlintPhase::close_confirm: return "close_confirm";
    case GlintPhase::failure: return "failure";
  }
  // Reached only for a value outside the enum, such as one cast from an out-of-range integer.
  return "inactive";
}

// Depends on the numeric order of GlintPhase: candidate_ready (5) through failure (9).
bool is_expanded(GlintPhase phase) { return phase >= GlintPhase::candidate_ready; }

bool keeps_fitted_height(GlintPhase phase) {
  return phase == GlintPhase::candidate_ready || phase == GlintPhase::inserting || phase == GlintPhase::inserted;
}

// Only these four fields reach the page; the target token, attempt id and flags never do.
OrderedJson to_json(const GlintStatePayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["phase"] = phase_name(payload.phase);
  out["candidate"] = optional_text(payload.candidate);
  out["action_message"] = optional_text(payload.action_message);
  out["target_app"] = optional_text(payload.target_app);
  return out;
}

GlintController::GlintController(GlintSteps steps) : steps_(std::move(steps)) {}

GlintStatePayload GlintController::snapshot_glint_state() const {
  return with_state(*this, [](const GlintState& state) {
           return GlintStatePayload{state.phase, state.candidate, state.action_message, state.target_app};
         })
      .value_or(GlintStatePayload{});
}

// The phase changes under the lock at the press itself; the matching window work runs later on the
// main thread.
GlintController::PressAction GlintController::choose_press_action() {
  return with_state(*this,
                    [](GlintState& state) {
                      if (state.quitting) return PressAction::none;
                      switch (state.phase) {
                        // The first press clears the last popup's leftovers and arms, then the
                        // popup is shown.
                        case GlintPhase::inactive:
                          state.candidate.reset();
                          state.action_message.reset();
                          state.target_app.reset();
                          state.phase = GlintPhase::armed;
                          return PressAction::show;
                        // A press while armed or failed starts an attempt; its id is taken only on
                        // the main thread.
                        case GlintPhase::armed:
                        case GlintPhase::failure:
                          return PressAction::start;
                        // A press over a candidate or an inserted text asks to close, remembering
                        // which phase to return to.
                        case GlintPhase::candidate_ready:
                        case GlintPhase::inserted:
                          state.phase_before_close_confirm = state.phase;
                          state.phase = GlintPhase::close_confirm;
                          return PressAction::emit;
                        // A second press cancels the close confirmation.
                        case GlintPhase::close_confirm:
                          return_from_close_confirm(state);
                          return PressAction::emit;
                        // Presses while work is running change nothing.
                        case GlintPhase::capturing_context:
                        case GlintPhase::retrieving_related:
                        case GlintPhase::generating:
                        case GlintPhase::inserting:
                          return PressAction::none;
                      }
                      return PressAction::none;
                    })
      .value_or(PressAction::none);
}

bool GlintController::start_attempt(AttemptId id) {
  return with_state(*this,
                    [id](GlintState& state) {
                      if (state.quitting) return false;
                      // Replacing attempt_id makes every older attempt's transitions no-ops;
                      // clearing target_token makes begin_insert refuse until this attempt stores
                      // one.
                      state.attempt_id = id;
                      state.candidate.reset();
                      state.action_message.reset();
                      state.target_app.reset();
                      state.target_token.reset();
                      state.phase = GlintPhase::capturing_context;
                      return true;
                    })
      .value_or(false);
}

void GlintController::activate_glint(platform::AppHost& host, support::Runtime& runtime) {
  const PressAction action = choose_press_action();
  // The size is applied again on every press, also one that changes nothing.
  host.post_to_main([this, &runtime, &host, action] {
    if (!popup_window_exists(host)) return;
    apply_glint_size_for_phase(host, snapshot_glint_state().phase);
    switch (action) {
      case PressAction::show:
        (void)host.show_window(kGlintWindow);
        emit_now(host, *this);
        break;
      case PressAction::start: {
        // Each start takes a distinct id, counting up from 1.
        const AttemptId id = next_attempt_id_.fetch_add(1);
        // Refused when a quit was accepted between the press and this task.
        if (!start_attempt(id)) return;
        refresh_now(host, *this);
        // Spawned and never awaited; with no run_attempt the popup stays in capturing_context.
        if (steps_.run_attempt) runtime.spawn(steps_.run_attempt(id));
        break;
      }
      case PressAction::emit:
        emit_now(host, *this);
        break;
      case PressAction::none:
        break;
    }
  });
}

template <class F>
bool GlintController::change_current_attempt(AttemptId id, F&& change) {
  return with_state(*this,
                    [&](GlintState& state) {
                      // False both when no attempt is current and when a newer one replaced id.
                      if (state.attempt_id != id) return false;
                      change(state);
                      return true;
                    })
      .value_or(false);
}

bool GlintController::store_captured_target(AttemptId id, const library::CapturedContext& capture) {
  return change_current_attempt(id, [&](GlintState& state) {
    state.target_token = capture.target_token;
    state.target_app = capture.target_app;
  });
}

bool GlintController::set_attempt_phase(AttemptId id, GlintPhase phase) {
  return change_current_attempt(id, [&](GlintState& state) {
    state.phase = phase;
    // Any earlier message is cleared so it does not linger into the new phase.
    state.action_message.reset();
  });
}

bool GlintController::set_candidate_ready(AttemptId id, std::string candidate) {
  return change_current_attempt(id, [&](GlintState& state) {
    state.phase = GlintPhase::candidate_ready;
    state.candidate = std::move(candidate);
    state.action_message.reset();
  });
}

bool GlintController::fail_attempt(AttemptId id, std::string message) {
  return change_current_attempt(id, [&](GlintState& state) {
    state.phase = GlintPhase::failure;
    state.action_message = std::move(message);
    // With candidate and token gone, begin_insert refuses until a new attempt supplies both.
    state.candidate.reset();
    state.target_token.reset();
  });
}

std::optional<InsertTake> GlintController::begin_insert() {
  return with_state(*this,
                    [](GlintState& state) -> std::optional<InsertTake> {
                      // The quitting check keeps an insertion from starting after prepare_quit
                      // accepted.
                      if (state.quitting || state.insert_in_progress || state.phase != GlintPhase::candidate_ready ||
                          !state.target_token || !state.candidate) {
                        return std::nullopt;
                      }
                      // Copies are handed out, so the insertion keeps its values whatever later
                      // changes the state.
                      InsertTake take{*state.target_token, *state.candidate};
                      state.phase = GlintPhase::inserting;
                      state.insert_in_progress = true;
                      state.action_message.reset();
                      return take;
                    })
      .value_or(std::nullopt);
}

void GlintController::finish_insert(const InsertStepResult& outcome) {
  (void)with_state(*this, [&](GlintState& state) {
    // Cleared before the phase check, so a dropped outcome still frees the next insertion and a
    // quit.
    state.insert_in_progress = false;
    // A popup closed during the insertion drops its outcome.
    if (state.phase != GlintPhase::inserting) return false;
    if (outcome) {
      state.phase = GlintPhase::inserted;
      state.action_message = std::string(inserted_message(*outcome));
    } else {
      // A failed insertion returns to candidate_ready with the error, keeping candidate and token
      // for another try.
      state.phase = GlintPhase::candidate_ready;
      state.action_message = outcome.error();
    }
    return true;
  });
}

support::Status<> GlintController::prepare_quit() {
  const std::optional<support::Status<>> decision = with_state(*this, [](GlintState& state) -> support::Status<> {
    // Refused while an insertion runs; the popup state is left untouched.
    if (state.insert_in_progress) return support::fail(std::string(kQuitWhileInserting));
    reset_popup(state);
    state.quitting = true;
    state.insert_in_progress = false;
    return support::ok();
  });
  // No decision means the lock is poisoned.
  if (!decision) return support::fail(std::string(kQuitBusy));
  return *decision;
}

void GlintController::keep_glint() {
  (void)with_state(*this, [](GlintState& state) {
    // Only acts during a close confirmation; otherwise nothing changes.
    if (state.phase != GlintPhase::close_confirm) return false;
    return_from_close_confirm(state);
    return true;
  });
}

void GlintController::close_glint() {
  (void)with_state(*this, [](GlintState& state) {
    // Works from any phase; during an attempt it drops that attempt's later transitions, and
    // during an insertion finish_insert then drops the outcome.
    reset_popup(state);
    return true;
  });
}

// The snapshot is taken at the call, so the page sees every change in the order it was made,
// however late the main thread gets to it.
void refresh_glint_window(platform::AppHost& host, const GlintController& controller) {
  // The payload is captured by value, while host is captured by reference and must outlive the
  // task.
  host.post_to_main([&host, payload = controller.snapshot_glint_state()] {
    if (!popup_window_exists(host)) return;
    apply_glint_size_for_phase(host, payload.phase);
    send_state(host, payload);
  });
}

void emit_glint_state(platform::AppHost& host, const GlintController& controller) {
  // Unlike refresh, the size is left as it is; send_state still skips a missing window.
  host.post_to_main([&host, payload = controller.snapshot_glint_state()] { send_state(host, payload); });
}

}  // namespace tallowby::glint
