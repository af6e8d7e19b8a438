// The task of one Glint attempt: capture the text at the caret, refuse empty or restricted text,
// gather related copies, ask the service for a candidate, and report each step to the controller.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "glint/assist.h"
#include "glint/controller.h"
#include "glint/uia_worker.h"
#include "library/clips/captured_context.h"
#include "library/retrieval/glint_context.h"
#include "support/managed_states.h"
#include "support/result.h"
#include "support/runtime.h"

namespace tallowby::glint {

inline constexpr std::string_view kCaptureWorkFailed = "Glint could not read the text. Try reopening Glint.";
inline constexpr std::string_view kNoTextFound =
    "No text was found to continue. Click after some text or in a reply, then try again.";
inline constexpr std::string_view kRestrictedRefused = "Glint cannot send credentials or other restricted data.";
inline constexpr std::string_view kRetrievalWorkFailed = "Glint could not retrieve Related Copies.";

using RelatedCopies = std::vector<library::GlintRelatedCopy>;

// The retrieval with `label` as the calling thread's diagnostic label; the thread's previous
// label is put back on every way out, so that pool threads never carry it to the next work item.
support::Result<RelatedCopies> retrieve_with_diagnostic_label(const platform::System& system,
                                                              const library::CapturedContext& capture, std::string label);

// The two blocking steps of an attempt, each run as one work item of the blocking pool. An
// exception leaving one is a work item that did not complete.
struct AttemptWork {
  std::function<CaptureReply(UiaWorker, std::string label)> capture = request_capture;
  std::function<support::Result<RelatedCopies>(const platform::System&, const library::CapturedContext&, std::string label)>
      retrieve = retrieve_with_diagnostic_label;
};

// The program's steps: the retrieval waits for the library's one-time update first, as saves and
// related-copy searches do, instead of failing on a file the update holds.
AttemptWork attempt_work_after_library_update(support::ManagedStates& states);

// Runs attempt `id` to its end. Every change goes through the controller's attempt transitions,
// so the results of an attempt that is no longer current are dropped without a word.
support::Task<void> run_glint_attempt(Assist assist, AttemptId id, AttemptWork work = {});

}  // namespace tallowby::glint
