// Editor resolution for Outlook. Its reason codes go only to diagnostics; a caller that gets no
// editor shows the direct editor check's own sentence.
#include "glint/editor_surface.h"

#include <algorithm>

#include "glint/caret.h"
#include "glint/outlook_context.h"
#include "glint/uia_call.h"
#include "support/diagnostics.h"

namespace tallowby::glint {

using platform::ControlType;
using platform::ElementRef;
using support::Json;

namespace {

// find_surface checks the element and its 13 nearest ancestors.
constexpr int kSurfaceClimbLimit = 14;           // the element itself first
constexpr std::int32_t kRootDescendantLimit = 2000;
constexpr std::int32_t kCandidateLimit = 1000;

// The document at the root of a web view.
constexpr std::string_view kRootWebAreaId = "RootWebArea";

// Notes an element that has gone from the interface in the caller's flag.
template <class T>
platform::AccessResult<T> noting(bool& element_unavailable, platform::AccessResult<T> result) {
  // Only an element-unavailable error sets the flag; the result itself passes through unchanged.
  if (!result.ok() && is_element_unavailable(result.error())) element_unavailable = true;
  return result;
}

std::optional<std::uint32_t> valid_process_id(const platform::AccessResult<std::uint32_t>& read) {
  // A process id of 0 is treated as unknown.
  if (!read.ok() || *read == 0) return std::nullopt;
  return *read;
}

RetryOutcome blocked(std::string reason) { return {.blocked = true, .reason = std::move(reason), .search = {}}; }

Json read_only_json(ReadOnly read_only) {
  // Three-valued in the diagnostics: null, true or false.
  if (read_only == ReadOnly::undetermined) return nullptr;
  return read_only == ReadOnly::yes;
}

// Feeds only the diagnostic; eligibility is decided separately in search_candidates.
Json candidate_reasons(const FocusFacts& facts, bool valid_caret) {
  Json reasons = Json::array();
  if (!facts.enabled) reasons.push_back("disabled_or_unavailable");
  if (!facts.focusable) reasons.push_back("not_keyboard_focusable_or_unavailable");
  if (!facts.focused) reasons.push_back("not_keyboard_focused_or_unavailable");
  if (facts.password) reasons.push_back("password_or_unavailable");
  if (!is_edit_or_document(facts.control_type)) reasons.push_back("not_edit_or_document");
  if (facts.read_only == ReadOnly::undetermined) reasons.push_back("read_only_unknown");
  if (facts.read_only == ReadOnly::yes) reasons.push_back("read_only");
  if (!valid_caret) reasons.push_back("safe_degenerate_caret_unavailable");
  return reasons;
}

struct CandidateSearch {
  ElementRef editor;  // the one eligible candidate, null when none or several
  int searched = 0;
  int eligible = 0;
  bool complete = false;
};

// complete is set only once list and length were read; elements that fail to load still count as
// searched.
CandidateSearch search_candidates(const platform::Element& surface) {
  CandidateSearch out;
  auto all = check_uia_call("FindAll.Descendants", surface.find_all_descendants());
  if (!all) return out;
  auto length = check_uia_call("ElementArray.Length", (*all)->length());
  if (!length) return out;
  out.complete = true;
  const std::int32_t limit = std::min(std::max(*length, 0), kCandidateLimit);
  support::record_diagnostic("candidate_count", {{"available", std::max(*length, 0)}, {"search_limit", limit}});
  for (std::int32_t i = 0; i < limit; ++i) {
    ++out.searched;
    auto candidate = check_uia_call("ElementArray.GetElement", (*all)->element(i));
    if (!candidate) {
      support::record_diagnostic("candidate_rejected", {{"reasons", {"element_unavailable"}}});
      continue;
    }
    auto facts = read_focus_facts(**candidate);
    if (!facts) {
      support::record_diagnostic("candidate_rejected", {{"reasons", {"facts_unavailable"}}});
      continue;
    }
    const bool valid_caret = check_caret_and_selection(**candidate).ok();
    support::record_diagnostic("candidate", {{"control_type", static_cast<std::int32_t>(facts->control_type)},
                                    {"enabled", facts->enabled},
                                    {"focusable", facts->focusable},
                                    {"focused", facts->focused},
                                    {"password", facts->password},
                                    {"read_only", read_only_json(facts->read_only)},
                                    {"valid_caret", valid_caret},
                                    {"reasons", candidate_reasons(*facts, valid_caret)}});
    // Needs read_only to be definitely no, so an undetermined one is ineligible, plus focusable, a
    // valid caret and passing check_editor_facts.
    const bool is_eligible =
        facts->read_only == ReadOnly::no && facts->focusable && valid_caret && check_editor_facts(*facts).ok();
    if (!is_eligible) continue;
    ++out.eligible;
    // A second eligible element ends the search with no editor: eligibles at index 3 and 40 leave
    // editor null and eligible 2, and nothing after 40 is looked at.
    if (out.eligible == 2) {
      // Two editors: which one the user means cannot be told.
      out.editor.reset();
      break;
    }
    out.editor = *candidate;
  }
  return out;
}

std::string candidate_search_reason(const CandidateSearch& search) {
  // Several eligibles win over a resolved editor; a complete search over an empty list reports
  // no_candidates.
  if (search.eligible >= 2) return "multiple_eligible_editors";
  if (search.editor) return "editor_resolved";
  if (search.complete) return search.searched == 0 ? "no_candidates" : "no_eligible_editor";
  return "candidate_search_uia_error";
}

EditorOutcome blocked_outcome(std::string reason) {
  return {.kind = EditorOutcome::Kind::blocked, .reason = std::move(reason), .editor = {}};
}

}  // namespace

std::optional<std::string> read_automation_id(const platform::Element& element, bool& element_unavailable) {
  auto id = noting(element_unavailable, check_uia_call("CurrentAutomationId", element.automation_id()));
  if (!id) return std::nullopt;
  return std::move(*id);
}

// Matches only a group whose id is the conversation reading pane, or the plain reading pane when
// allow_reading_pane_id is set.
bool check_outlook_surface(const platform::Element& element, bool& element_unavailable, bool allow_reading_pane_id) {
  auto type = noting(element_unavailable, check_uia_call("CurrentControlType", element.control_type()));
  auto id = read_automation_id(element, element_unavailable);
  const bool matched = type.ok() && *type == ControlType::group && id &&
                       (*id == kConversationReadingPaneId || (allow_reading_pane_id && *id == kReadingPaneId));
  support::record_diagnostic("surface_check",
                    {{"control_type", type.ok() ? Json(static_cast<std::int32_t>(*type)) : Json(nullptr)},
                     {"matched", matched}});
  return matched;
}

SurfaceSearch find_surface(UiaSession& session, const ElementRef& element) {
  SurfaceSearch out;
  bool& unavailable = out.element_unavailable;
  std::string reason = "surface_search_uia_error";
  // reason starts as a lookup error, so any early return without a set reason reports that.
  const auto finish = [&]() {
    support::record_diagnostic("surface_result",
                      {{"found", out.surface != nullptr}, {"reason", reason}, {"element_unavailable", unavailable}});
    return out;
  };

  auto walker = noting(unavailable, check_uia_call("ControlViewWalker", session.automation.control_view_walker()));
  if (!walker) return finish();

  ElementRef current = element;
  ElementRef root_document;
  for (int climb = 0; climb < kSurfaceClimbLimit; ++climb) {
    if (check_outlook_surface(*current, unavailable, true)) {
      out.surface = current;
      reason = "matched_ancestor";
      return finish();
    }
    auto type = noting(unavailable, check_uia_call("CurrentControlType", current->control_type()));
    auto id = read_automation_id(*current, unavailable);
    // An absent id never equals the root id.
    if (type.ok() && *type == ControlType::document && id == kRootWebAreaId) {
      // Each later match replaces the earlier one, so the highest within the climb limit is kept.
      root_document = current;  // the outermost wins
      support::record_diagnostic("root_document_found", {{"found", true}});
    }
    auto parent = noting(unavailable, check_uia_call("GetParentElement", (*walker)->parent(*current)));
    if (!parent) return finish();  // a root document met on the way is dropped
    current = *parent;
  }

  // Reached only after every climb succeeded; the root document's descendants are then searched
  // instead.
  if (!root_document) {
    reason = "no_root_within_ancestor_bound";
    return finish();
  }
  auto all = noting(unavailable, check_uia_call("FindAll.Descendants", root_document->find_all_descendants()));
  if (!all) return finish();
  auto length = noting(unavailable, check_uia_call("ElementArray.Length", (*all)->length()));
  if (!length) return finish();
  const std::int32_t limit = std::min(std::max(*length, 0), kRootDescendantLimit);
  for (std::int32_t i = 0; i < limit; ++i) {
    auto descendant = noting(unavailable, check_uia_call("ElementArray.GetElement", (*all)->element(i)));
    if (!descendant) continue;
    if (check_outlook_surface(**descendant, unavailable, true)) {
      out.surface = *descendant;
      reason = "matched_descendant";
      return finish();
    }
  }
  reason = "no_surface_match_within_descendant_bound";
  return finish();
}

// Retries at most once, and only when no surface was found and an element went unavailable. The
// foreground target is rechecked before, during and after the retry, and any change blocks. A
// refocused edit or document comes back through direct_editor; anything else gets a fresh surface
// search.
RetryOutcome revalidate_target_with_retry(SurfaceSearch search, const ForegroundFacts& first, UiaSession& session,
                                          std::optional<std::uint32_t> expected_process_id, ElementRef& direct_editor) {
  if (search.surface || !search.element_unavailable) return {.blocked = false, .reason = {}, .search = search};

  if (!is_same_outlook_target(first, read_foreground_facts(session.windows))) {
    return blocked("target_changed_or_unverifiable_before_retry");
  }
  support::record_diagnostic("retry_started", {{"reason", "missing_surface_with_element_unavailable"}});

  auto focused = check_uia_call("GetFocusedElement.Retry", session.automation.focused_element());
  if (!focused) return blocked("focused_reacquisition_failed");
  const ElementRef& element = *focused;
  auto process_id = check_uia_call("CurrentProcessId.Retry", element->process_id());
  // An unknown expected id also blocks, since the match cannot be checked.
  if (!process_id || !expected_process_id || *process_id != *expected_process_id) {
    return blocked("focused_process_changed_or_unverifiable");
  }
  if (!is_same_outlook_target(first, read_foreground_facts(session.windows))) {
    return blocked("target_changed_during_reacquisition");
  }
  auto type = check_uia_call("CurrentControlType.Retry", element->control_type());
  if (!type) return blocked("retry_control_type_unavailable");

  // Stays empty when a direct editor was taken; the caller looks at direct_editor first.
  SurfaceSearch retried;
  if (is_edit_or_document(*type)) {
    auto refusal = check_outlook_reply_focus(*element);
    support::record_diagnostic("retry_direct_target", {{"control_type", static_cast<std::int32_t>(*type)},
                                              {"accepted", !refusal},
                                              {"reason", refusal ? Json(*refusal) : Json(nullptr)}});
    if (refusal) return blocked(*refusal);
    direct_editor = element;
  } else {
    retried = find_surface(session, element);
  }

  if (!is_same_outlook_target(first, read_foreground_facts(session.windows))) {
    return blocked("target_changed_or_unverifiable_after_retry");
  }
  return {.blocked = false, .reason = {}, .search = retried};
}

EditorOutcome resolve_target_editor(UiaSession& session, const ElementRef& focused) {
  const ForegroundFacts first = read_foreground_facts(session.windows);
  // A foreground that is not the expected window gets a default outcome.
  if (!first.is_outlook) return {};

  const auto expected_process_id = valid_process_id(check_uia_call("CurrentProcessId", focused->process_id()));
  SurfaceSearch search = find_surface(session, focused);
  // Decided before search is moved into the retry step.
  const bool retried = !search.surface && search.element_unavailable;

  ElementRef direct_editor;
  RetryOutcome proceed = revalidate_target_with_retry(std::move(search), first, session, expected_process_id,
                                                      direct_editor);
  if (proceed.blocked) {
    support::record_diagnostic("final", {{"reason", proceed.reason}, {"retry_blocked", true}});
    return blocked_outcome(std::move(proceed.reason));
  }
  if (direct_editor) {
    support::record_diagnostic("final", {{"reason", "direct_editor_resolved"}, {"context_surface", "not_yet_resolved"}});
    return {.kind = EditorOutcome::Kind::editor, .reason = {}, .editor = std::move(direct_editor)};
  }
  if (!proceed.search.surface) {
    support::record_diagnostic("final",
                      {{"reason", "surface_unavailable"}, {"surface_found", false}, {"searched", 0}, {"eligible", 0}});
    // Only a retried search blocks here; a first-pass miss gets the default outcome.
    if (retried) return blocked_outcome("surface_unavailable_after_single_retry");
    return {};
  }

  support::record_diagnostic("surface_found", {{"surface_found", true}});
  CandidateSearch candidates = search_candidates(*proceed.search.surface);
  support::record_diagnostic("final", {{"surface_found", true},
                              {"searched", candidates.searched},
                              {"eligible", candidates.eligible},
                              {"reason", candidate_search_reason(candidates)}});
  if (!retried) {
    // Without a retry, anything but exactly one eligible editor gives the default outcome.
    if (!candidates.editor) return {};
    return {.kind = EditorOutcome::Kind::editor, .reason = {}, .editor = std::move(candidates.editor)};
  }

  // After a retry the editor must still belong to the focused process of the same Outlook window.
  bool accepted = is_same_outlook_target(first, read_foreground_facts(session.windows));
  // After a retry the foreground is checked again and the editor's process must equal the first
  // focused one; an unknown expected id rejects.
  if (accepted && candidates.editor) {
    auto process_id = check_uia_call("CurrentProcessId.ResolvedRetry", candidates.editor->process_id());
    accepted = process_id.ok() && expected_process_id && *process_id == *expected_process_id;
  }
  if (!accepted) {
    support::record_diagnostic("retry_target_validation",
                      {{"accepted", false}, {"reason", "target_changed_or_unverifiable_before_return"}});
    return blocked_outcome("target_changed_or_unverifiable_before_return");
  }
  support::record_diagnostic("retry_target_validation", {{"accepted", candidates.editor != nullptr}});
  // After a retry a missing editor blocks rather than falling back to the default outcome.
  if (!candidates.editor) return blocked_outcome("no_safe_editor_after_single_retry");
  return {.kind = EditorOutcome::Kind::editor, .reason = {}, .editor = std::move(candidates.editor)};
}

}  // namespace tallowby::glint
