// The Outlook reply readers. Every failure refuses the whole read: nothing partial comes out.
#include "glint/outlook_context.h"

#include <vector>

#include "glint/caret.h"
#include "glint/target_facts.h"
#include "glint/uia_call.h"
#include "library/clips/captured_context.h"
#include "support/diagnostics.h"
#include "support/text.h"

namespace tallowby::glint {

using platform::ControlType;
using platform::ElementRef;
using platform::TextEndpoint;
using support::fail;

namespace {

// Each sentence is what a refused read hands back: the prefix reader uses the boundary failure,
// the source reader the source failures, the caret-below-quote sentence and the source-changed
// sentence, the composer the refused-context sentence, and the focus check the last two.
constexpr const char* kBoundaryFailure = "Glint could not confirm the reply text boundary.";
constexpr const char* kSourceFailure = "Glint could not confirm the visible source email for this Outlook reply.";
constexpr const char* kSourceChanged = "The Outlook source changed or became unavailable. Generate again.";
constexpr const char* kCaretBelowQuote = "Click in your reply, before the quoted original email.";
constexpr const char* kContextRefused = "The visible Outlook reply context could not be included safely.";
constexpr const char* kNotReplyBody = "Click in the Outlook reply body before using Glint.";
constexpr const char* kSelectionInReply = "Click in the Outlook reply body without selecting any text.";
// The answer to the retry check when the facts cannot be read; only diagnostics see it.
constexpr const char* kRetryFactsUnavailable = "retry_editor_facts_unavailable";

// The group that starts the quoted original email.
constexpr std::string_view kReplyHeaderId = "divRplyFwdMsg";

// Bounds of the walks through the reply.
constexpr int kPaneClimbLimit = 14;
// Going past a limit refuses with kSourceFailure instead of returning part of the text: 128 direct
// children of the editor, 1000 quoted elements visited in all, depth 16 below the quoted run, and
// 1000 children for each quoted element.
constexpr std::size_t kEditorChildLimit = 128;
constexpr std::size_t kQuotedElementLimit = 1000;
constexpr int kQuotedDepthLimit = 16;
constexpr std::size_t kQuotedChildLimit = 1000;

// Holds one direct child of the editor, tagged once so the range search needs no further
// automation calls.
struct EditorChild {
  ElementRef element;
  bool header = false;
  bool separator = false;
};

// The direct children of `parent` in order, at most `limit`; a failed step of the walk is
// "source changed", one child too many the source failure.
support::Result<std::vector<ElementRef>> collect_children(const platform::TreeWalker& walker,
                                                          const platform::Element& parent, std::size_t limit) {
  std::vector<ElementRef> children;
  auto child = check_uia_call("GetFirstChildElement", walker.first_child(parent));
  while (true) {
    // A failed call means the tree moved under the walk, and an empty element ends the list
    // normally.
    if (!child) return fail(kSourceChanged);
    if (!*child) return children;
    // The size is checked before each push, so exactly `limit` children pass, but a 129th child
    // under the editor fails.
    if (children.size() == limit) return fail(kSourceFailure);
    children.push_back(*child);
    child = check_uia_call("GetNextSiblingElement", walker.next_sibling(*children.back()));
  }
}

// The run of children right after the first header, up to the next header or separator.
std::vector<ElementRef> find_quoted_source_range(const std::vector<EditorChild>& children,
                                                 const ElementRef*& header) {
  std::vector<ElementRef> quoted;
  header = nullptr;
  for (const auto& child : children) {
    if (header == nullptr) {
      // The header is set to point into `children`, so it stays valid only while that vector
      // lives; the caller keeps its vector alive while it uses the header.
      if (child.header) header = &child.element;
      continue;
    }
    // Example: children [text, header, quoteA, quoteB, separator, quoteC] give [quoteA, quoteB];
    // with no header, both the pointer and the result stay empty.
    if (child.header || child.separator) break;
    quoted.push_back(child.element);
  }
  return quoted;
}

// The comparisons are strict, so rectangles that only share an edge, such as an element right of
// 100 against a pane left of 100, do not overlap.
bool overlaps(const platform::ScreenRect& element, const platform::ScreenRect& pane) {
  return element.right > pane.left && element.bottom > pane.top && pane.right > element.left &&
         pane.bottom > element.top;
}

// The reading pane above the editor, or nullptr when a document ends the climb first.
support::Result<ElementRef> find_reading_pane(const platform::TreeWalker& walker, const platform::Element& editor) {
  auto parent = check_uia_call("GetParentElement", walker.parent(editor));
  for (int climbed = 0; climbed < kPaneClimbLimit; ++climbed) {
    // A failed parent call refuses the read instead of ending the climb.
    if (!parent) return fail(kSourceFailure);
    ElementRef ancestor = *parent;
    auto type = check_uia_call("CurrentControlType", ancestor->control_type());
    auto id = check_uia_call("CurrentAutomationId", ancestor->automation_id());
    if (!type || !id) return fail(kSourceFailure);
    if (*type == ControlType::group && (*id == kConversationReadingPaneId || *id == kReadingPaneId)) return ancestor;
    // A document reached first means the editor is not under a reading pane; the empty reference
    // lets the caller refuse with its own sentence.
    if (*type == ControlType::document) return ElementRef{};
    parent = check_uia_call("GetParentElement", walker.parent(*ancestor));
  }
  // Fourteen ancestors without a matching group give the same empty answer as a document.
  return ElementRef{};
}

}  // namespace

std::optional<std::string> check_outlook_reply_focus(const platform::Element& element) {
  auto facts = read_focus_facts(element);
  // Unreadable facts give the diagnostic token, not a sentence for the user.
  if (!facts) return kRetryFactsUnavailable;
  // Anything other than a definite not-read-only, including an unknown answer, counts as no reply
  // body.
  if (facts->read_only != ReadOnly::no || !facts->focusable) return kNotReplyBody;
  if (!check_editor_facts(*facts)) return kNotReplyBody;
  if (!check_caret_and_selection(element)) return kSelectionInReply;
  return std::nullopt;
}

support::Result<std::string> read_outlook_prefix_boundary(UiaSession& session, const platform::Element& editor,
                                                          const platform::TextRange& caret) {
  auto pattern = check_uia_pattern("TextPattern", editor.text_pattern());
  if (!pattern) return fail(kBoundaryFailure);
  auto document = check_uia_call("TextPattern.DocumentRange", (*pattern)->document_range());
  if (!document) return fail(kBoundaryFailure);
  auto enclosing = check_uia_call("TextRange.GetEnclosingElement", (*document)->enclosing_element());
  if (!enclosing) return fail(kBoundaryFailure);

  // The document range must enclose the editor itself, so the prefix cannot come from an outer
  // document; a failed comparison counts as a mismatch, and the diagnostic records the outcome
  // either way.
  auto same = check_uia_call("CompareElements", session.automation.compare_elements(editor, **enclosing));
  const bool editor_bound = same.ok() && *same;
  support::record_diagnostic("outlook_prefix_boundary", {{"editor_bound", editor_bound}});
  if (!editor_bound) return fail(kBoundaryFailure);

  const platform::TextRange& doc = **document;
  auto start_order = check_uia_call("TextRange.CompareEndpoints",
                                    caret.compare_endpoints(TextEndpoint::start, doc, TextEndpoint::start));
  auto end_order = check_uia_call("TextRange.CompareEndpoints",
                                  caret.compare_endpoints(TextEndpoint::end, doc, TextEndpoint::end));
  // The caret must lie inside the document: its start no earlier than the document start and its
  // end no later than the document end.
  if (!start_order || !end_order || *start_order < 0 || *end_order > 0) return fail(kBoundaryFailure);

  auto prefix = check_uia_call("TextRange.Clone", caret.clone());
  if (!prefix) return fail(kBoundaryFailure);
  // The clone keeps the caret's end, so the prefix ends at the caret and reaches back up to
  // kPrefixMaxChars characters.
  if (!check_uia_call("TextRange.MoveEndpointByUnit",
                      (*prefix)->move_endpoint_by_characters(TextEndpoint::start, -kPrefixMaxChars))) {
    return fail(kBoundaryFailure);
  }
  auto past_start = check_uia_call("TextRange.CompareEndpoints",
                                   (*prefix)->compare_endpoints(TextEndpoint::start, doc, TextEndpoint::start));
  if (!past_start) return fail(kBoundaryFailure);
  // A start that went before the document start is pulled back to it, so the prefix never holds
  // text from outside the editor's document.
  if (*past_start < 0 && !check_uia_call("TextRange.MoveEndpointByRange",
                                         (*prefix)->move_endpoint_by_range(TextEndpoint::start, doc,
                                                                           TextEndpoint::start))) {
    return fail(kBoundaryFailure);
  }
  auto text = check_uia_call("TextRange.GetText", (*prefix)->text(kPrefixMaxChars));
  if (!text) return fail(kBoundaryFailure);
  return std::move(*text);
}

support::Result<std::string> read_outlook_source_email(UiaSession& session, const platform::Element& editor,
                                                       const platform::TextRange& caret) {
  auto walker_result = check_uia_call("RawViewWalker", session.automation.raw_view_walker());
  if (!walker_result) return fail(kSourceFailure);
  const platform::TreeWalker& walker = **walker_result;

  auto pane = find_reading_pane(walker, editor);
  // A failed climb passes on its own sentence, and an empty reference (no pane found) refuses with
  // the source failure.
  if (!pane) return fail(std::move(pane).error());
  if (!*pane) return fail(kSourceFailure);
  // The pane rectangle later decides which quoted text is visible.
  auto pane_rect = check_uia_call("CurrentBoundingRectangle", (*pane)->bounding_rectangle());
  if (!pane_rect) return fail(kSourceFailure);

  auto children = collect_children(walker, editor, kEditorChildLimit);
  if (!children) return fail(std::move(children).error());
  std::vector<EditorChild> marked;
  for (auto& child : *children) {
    auto type = check_uia_call("CurrentControlType", child->control_type());
    auto id = check_uia_call("CurrentAutomationId", child->automation_id());
    if (!type || !id) return fail(kSourceFailure);
    // A header needs both the group type and the reply header id; a separator needs only its type.
    marked.push_back({child, *type == ControlType::group && *id == kReplyHeaderId, *type == ControlType::separator});
  }
  const ElementRef* header = nullptr;
  std::vector<ElementRef> quoted = find_quoted_source_range(marked, header);
  // A missing header or an empty run after it refuses, so an ordinary message without a quote
  // gives no source.
  if (header == nullptr || quoted.empty()) return fail(kSourceFailure);

  // The caret must lie above the quote: at or before the header's start.
  auto pattern = check_uia_pattern("TextPattern", editor.text_pattern());
  if (!pattern) return fail(kSourceFailure);
  auto header_range = check_uia_call("TextPattern.RangeFromChild", (*pattern)->range_from_child(**header));
  if (!header_range) return fail(kSourceFailure);
  auto order = check_uia_call("TextRange.CompareEndpoints",
                              caret.compare_endpoints(TextEndpoint::start, **header_range, TextEndpoint::start));
  if (!order) return fail(kSourceFailure);
  // A positive order means the caret starts after the header, for example a click inside the
  // quoted email.
  if (*order > 0) return fail(kCaretBelowQuote);

  // Depth first in document order: a stack with the next element to visit on top.
  struct Pending {
    ElementRef element;
    int depth;
  };
  std::vector<Pending> stack;
  // The run is pushed in reverse, so its first element is on top and the walk keeps document
  // order.
  for (auto it = quoted.rbegin(); it != quoted.rend(); ++it) stack.push_back({*it, 0});
  std::size_t examined = 0;
  std::vector<std::string> kept;
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    // The count rises before any check, so the 1001st element popped fails even if it would have
    // been skipped.
    if (++examined > kQuotedElementLimit || next.depth > kQuotedDepthLimit) return fail(kSourceFailure);
    const platform::Element& element = *next.element;
    auto type = check_uia_call("CurrentControlType", element.control_type());
    // An edit, a document or a password element inside the quote refuses the whole read.
    if (!type || is_edit_or_document(*type)) return fail(kSourceFailure);
    auto password = check_uia_call("CurrentIsPassword", element.is_password());
    if (!password || *password) return fail(kSourceFailure);

    // Text elements are leaves: their names are kept, and their children are never walked.
    if (*type == ControlType::text) {
      auto rect = check_uia_call("CurrentBoundingRectangle", element.bounding_rectangle());
      if (!rect) return fail(kSourceFailure);
      auto offscreen = check_uia_call("CurrentIsOffscreen", element.is_offscreen());
      // An offscreen element, or one whose offscreen flag cannot be read, is skipped instead of
      // failing the read.
      if (!offscreen || *offscreen) continue;
      // Empty rectangles and text outside the pane are skipped, so only text the user can see
      // enters the source.
      if (rect->right <= rect->left || rect->bottom <= rect->top || !overlaps(*rect, *pane_rect)) continue;
      auto name = check_uia_call("CurrentName", element.name());
      if (!name) return fail(kSourceFailure);
      const std::string_view trimmed = support::trim_white_space(*name);
      if (!trimmed.empty()) kept.emplace_back(trimmed);
      continue;
    }
    auto grandchildren = collect_children(walker, element, kQuotedChildLimit);
    if (!grandchildren) return fail(std::move(grandchildren).error());
    // Children are pushed in reverse one level deeper, so they are visited before the parent's
    // later siblings.
    for (auto it = grandchildren->rbegin(); it != grandchildren->rend(); ++it) stack.push_back({*it, next.depth + 1});
  }

  std::string source;
  for (const auto& text : kept) {
    // The kept names are joined with single line breaks in the order they were visited.
    if (!source.empty()) source.push_back('\n');
    source += text;
  }
  // The diagnostic carries counts only; the source is recorded as null, so the email text stays
  // out of it.
  support::record_diagnostic("outlook_source", {{"surface", "editor_owned_reply_quote"},
                                       {"examined", examined},
                                       {"included", kept.size()},
                                       {"source", nullptr}});
  // No visible text at all leaves the source empty, and that is refused.
  if (support::trim_white_space(source).empty()) return fail(kSourceFailure);
  return source;
}

// The length check comes after the join, so the count includes the line break: a 10-scalar source
// and a 5-scalar prefix count as 16.
support::Result<std::string> compose_outlook_context(std::string_view source, std::string_view prefix) {
  std::string context;
  context.reserve(source.size() + 1 + prefix.size());
  context.append(source).append("\n").append(prefix);
  // Only the source must be non-blank; an empty prefix still gives the source followed by a line
  // break.
  if (support::trim_white_space(source).empty() || support::scalar_count(context) > library::kContextMaxChars) {
    return fail(kContextRefused);
  }
  return context;
}

}  // namespace tallowby::glint
