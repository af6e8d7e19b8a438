// Editor resolution from the focus and the capture itself.
#include "glint/capture.h"

#include <algorithm>

#include "glint/caret.h"
#include "glint/context_surface.h"
#include "glint/editor_surface.h"
#include "glint/outlook_context.h"
#include "glint/uia_call.h"
#include "support/diagnostics.h"
#include "support/text.h"

namespace tallowby::glint {

using platform::ControlType;
using platform::ElementRef;
using support::fail;

namespace {

constexpr const char* kNoFocus = "Click an editable field, then press Alt+C again.";
constexpr const char* kOutlookTargetChanged = "The Outlook target changed.";
constexpr const char* kUnknownTargetApp = "Glint could not identify the target app.";
constexpr const char* kOwnField = "Click a field outside Tallowby, then press Alt+C again.";

// Descendants of a focused container that the fallback looks at.
constexpr std::int32_t kContainerDescendantLimit = 128;

// A focused group or pane: its first descendant that passes as an editor of its own.
ElementRef find_container_editor(const platform::Element& focused) {
  auto type = check_uia_call("CurrentControlType", focused.control_type());
  if (!type || (*type != ControlType::group && *type != ControlType::pane)) return nullptr;
  auto all = check_uia_call("FindAll.Descendants", focused.find_all_descendants());
  if (!all) return nullptr;
  auto length = check_uia_call("ElementArray.Length", (*all)->length());
  if (!length) return nullptr;
  const std::int32_t limit = std::min(*length, kContainerDescendantLimit);
  for (std::int32_t i = 0; i < limit; ++i) {
    auto element = check_uia_call("ElementArray.GetElement", (*all)->element(i));
    if (!element) continue;
    auto facts = read_focus_facts(**element);
    if (!facts) continue;
    if (facts->focusable && facts->read_only == ReadOnly::no && check_editor_facts(*facts)) return *element;
  }
  return nullptr;
}

struct PrefixAndContext {
  std::string prefix;
  std::string context;
};

support::Result<PrefixAndContext> read_prefix_and_context(UiaSession& session, const ForegroundFacts& foreground,
                                                          const ElementRef& editor, const platform::TextRange& caret) {
  if (foreground.is_outlook) {
    auto prefix = read_outlook_prefix_boundary(session, *editor, caret);
    if (!prefix) return fail(std::move(prefix).error());
    if (!is_same_outlook_target(foreground, read_foreground_facts(session.windows))) return fail(kOutlookTargetChanged);
    auto source = read_outlook_source_email(session, *editor, caret);
    if (!source) return fail(std::move(source).error());
    auto context = compose_outlook_context(*source, *prefix);
    if (!context) return fail(std::move(context).error());
    return PrefixAndContext{std::move(*prefix), std::move(*context)};
  }
  auto prefix = read_text_before_caret(session.automation, caret);
  if (!prefix) return fail(std::move(prefix).error());
  std::string context = resolve_context_surface(session, editor, *prefix);
  return PrefixAndContext{std::move(*prefix), std::move(context)};
}

}  // namespace

support::Result<ElementRef> resolve_focused_editor(UiaSession& session, const ElementRef& focused) {
  auto facts = read_focus_facts(*focused);
  support::Status<> direct = facts ? check_editor_facts(*facts) : support::Status<>(fail(facts.error()));
  if (direct) {
    if (read_foreground_facts(session.windows).is_outlook) {
      if (auto refusal = check_outlook_reply_focus(*focused)) return fail(std::move(*refusal));
    }
    return focused;
  }

  const std::string& direct_failure = direct.error();
  EditorOutcome outcome = resolve_target_editor(session, focused);
  switch (outcome.kind) {
    case EditorOutcome::Kind::blocked:
      return fail(direct_failure);
    case EditorOutcome::Kind::editor:
      return std::move(outcome.editor);
    case EditorOutcome::Kind::nothing:
      break;
  }
  if (ElementRef editor = find_container_editor(*focused)) return editor;
  return fail(direct_failure);
}

support::Result<Capture> capture_target_context(UiaSession& session) {
  const ForegroundFacts foreground = read_foreground_facts(session.windows);
  auto focused = check_uia_call("GetFocusedElement", session.automation.focused_element());
  if (!focused) return fail(kNoFocus);
  auto editor = resolve_focused_editor(session, *focused);
  if (!editor) return fail(std::move(editor).error());
  auto caret = check_caret_and_selection(**editor);
  if (!caret) return fail(std::move(caret).error());

  auto read = read_prefix_and_context(session, foreground, *editor, **caret);
  if (!read) return fail(std::move(read).error());
  support::record_diagnostic("context_captured", {{"prefix", nullptr}, {"context", nullptr}});
  const TextDigest prefix_digest = text_digest(session.digests, read->prefix);
  const TextDigest context_digest = text_digest(session.digests, read->context);

  auto process_id = check_uia_call("CurrentProcessId", (*editor)->process_id());
  if (!process_id) return fail(kUnknownTargetApp);
  if (*process_id == session.automation.own_process_id()) return fail(kOwnField);

  std::string token = compute_target_token(session.digests, *process_id, **editor, prefix_digest);
  TargetApp app = read_target_app(session.windows, *process_id);
  const bool at_limit = support::scalar_count(read->context) >= library::kContextMaxChars;
  return Capture{
      .context = {.target_token = token,
                  .context_text = std::move(read->context),
                  .target_app = std::move(app.target_app),
                  .window_title = std::move(app.window_title),
                  .context_at_limit = at_limit},
      .target = {.foreground = foreground,
                 .target_token = std::move(token),
                 .element = std::move(*editor),
                 .prefix_digest = prefix_digest,
                 .context_digest = context_digest},
  };
}

}  // namespace tallowby::glint
