// One attempt's steps in the order they run, each reported through the controller.
#include "glint/attempt.h"

#include <utility>

#include "ai_access/generate.h"
#include "support/diagnostics.h"
#include "library/store/library_update.h"
#include "restricted_data/classifier.h"
#include "support/text.h"

namespace tallowby::glint {

using support::Json;

namespace {

// The content of each related copy; the context was checked once, right after the capture, and the
// generate request checks the copies' other texts itself.
bool any_copy_restricted(const RelatedCopies& related) {
  for (const library::GlintRelatedCopy& copy : related) {
    if (restricted_data::classify_restricted(copy.content)) return true;
  }
  return false;
}

// A blocking step's answer: its value, its own failure text, or `not_completed` when the work
// item itself failed.
template <class T>
support::Result<T> step_answer(support::Result<support::Result<T>> done, std::string_view not_completed) {
  if (!done) return support::fail(std::string(not_completed));
  return std::move(*done);
}

}  // namespace

support::Result<RelatedCopies> retrieve_with_diagnostic_label(const platform::System& system,
                                                              const library::CapturedContext& capture, std::string label) {
  support::DiagnosticLabelScope scope(std::move(label));
  return library::retrieve_glint_context(system, capture);
}

AttemptWork attempt_work_after_library_update(support::ManagedStates& states) {
  AttemptWork work;
  work.retrieve = [&states](const platform::System& system, const library::CapturedContext& capture, std::string label) {
    library::wait_for_library_update(states);
    return retrieve_with_diagnostic_label(system, capture, std::move(label));
  };
  return work;
}

// Calls that take owning values are made outside any co_await expression and their tasks awaited
// by name: GCC 12 destroys such temporaries twice when they stand inside one.
support::Task<void> run_glint_attempt(Assist assist, AttemptId id, AttemptWork work) {
  GlintController& controller = assist.controller;
  platform::AppHost& host = assist.platform.app;
  const platform::System& system = assist.platform.system;
  auto refresh = [&host, &controller] { refresh_glint_window(host, controller); };
  // A stale attempt's failure changes nothing and shows nothing.
  auto fail_with = [&](std::string message) {
    if (controller.fail_attempt(id, std::move(message))) refresh();
  };

  // Nothing names attempts; the empty label still groups their diagnostics.
  const std::string label;
  support::record_labelled_diagnostic(label, "capture_start", Json::object());

  auto capture_work = [&work, &label, worker = assist.worker]() mutable {
    return work.capture(std::move(worker), label);
  };
  auto capture_done = co_await assist.runtime.spawn_blocking(capture_work);
  auto captured = step_answer(std::move(capture_done), kCaptureWorkFailed);
  if (!captured) {
    fail_with(std::move(captured).error());
    co_return;
  }
  const library::CapturedContext capture = std::move(*captured);

  if (support::trim_white_space(capture.context_text).empty()) {
    fail_with(std::string(kNoTextFound));
    co_return;
  }
  if (restricted_data::classify_restricted(capture.context_text)) {
    fail_with(std::string(kRestrictedRefused));
    co_return;
  }

  if (!controller.store_captured_target(id, capture)) co_return;
  controller.set_attempt_phase(id, GlintPhase::retrieving_related);
  refresh();

  // The work item gets its own copy of the capture; the task keeps its own for the request.
  auto retrieve_work = [&work, &system, &label, copy = capture] { return work.retrieve(system, copy, label); };
  auto retrieve_done = co_await assist.runtime.spawn_blocking(retrieve_work);
  auto retrieved = step_answer(std::move(retrieve_done), kRetrievalWorkFailed);
  if (!retrieved) {
    fail_with(std::move(retrieved).error());
    co_return;
  }
  const RelatedCopies related = std::move(*retrieved);
  support::record_labelled_diagnostic(label, "related_selected", Json{{"count", related.size()}});

  if (any_copy_restricted(related)) {
    fail_with(std::string(kRestrictedRefused));
    co_return;
  }

  if (!controller.set_attempt_phase(id, GlintPhase::generating)) co_return;
  refresh();

  auto generation = ai_access::request_glint_candidate(assist.service_access(), capture, related, label);
  auto candidate = co_await std::move(generation);
  if (!candidate) {
    // The code stays with the diagnostics; the popup shows the sentence.
    fail_with(std::move(candidate).error().message);
    co_return;
  }
  if (controller.set_candidate_ready(id, std::move(*candidate))) refresh();
}

}  // namespace tallowby::glint
