// Captures from fixture desktops: the plain editor in a page, the refusals, editor resolution
// among candidates, the visible context, the Outlook reply with its quoted source, walk bounds.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "glint/capture.h"
#include "glint/context_surface.h"
#include "glint/editor_surface.h"
#include "glint/insertion.h"
#include "glint_world.h"

namespace tallowby::glint::testing {
namespace {

using platform::kCallFailed;
using platform::kElementNotAvailable;
using platform::fake::FakeCall;

// Exercises capture_target_context and the steps beneath it against fake accessibility desktops
// built from fixtures such as PageWorld, RichTextWorld and OutlookWorld. Each test builds a fresh
// world, changes node properties or injects call failures, then checks the captured context text,
// target token, digests, exact user-facing refusal messages, or records left in a diagnostic sink.
// Later tests hand a captured target to revalidate_target, or call resolve_focused_editor,
// resolve_target_editor, resolve_context_surface and find_surface directly. Some tests count fake
// accessibility calls to show which paths never touch the desktop.
std::string failure_of(UiaSession& session) {
  auto captured = capture_target_context(session);
  // A success collapses to the fixed marker "(captured)", so table rows compare one string whether
  // the capture succeeded or which refusal it gave.
  return captured ? "(captured)" : captured.error();
}

// The token must stay the same across identical captures and change when either the field's text
// or its class name changes.
TEST(Capture, PlainEditorGivesContextTokenAndTarget) {
  PageWorld world;
  auto first = capture_target_context(world.session);
  ASSERT_TRUE(first.ok()) << first.error();
  const library::CapturedContext& context = first->context;
  EXPECT_EQ(context.context_text, "Subject: Plans\nHello there");
  // regex_match anchors the whole string, so the token must be exactly 64 lowercase hex digits
  // with nothing around them.
  EXPECT_TRUE(std::regex_match(context.target_token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(context.target_app, "notes.exe");
  EXPECT_EQ(context.window_title, "Plans - Notes");
  EXPECT_FALSE(context.context_at_limit);
  EXPECT_TRUE(world.a11y.refers_to(*first->target.element, world.editor));
  EXPECT_EQ(first->target.target_token, context.target_token);
  // The prefix digest covers only the editor's text before the caret, while the context digest
  // below also covers the label line "Subject: Plans".
  EXPECT_EQ(first->target.prefix_digest, text_digest(world.digests, "Hello there"));
  EXPECT_EQ(first->target.context_digest, text_digest(world.digests, context.context_text));

  // Nothing changed between the two captures, so an equal token shows it is derived from the
  // field's state rather than made fresh per call.
  auto again = capture_target_context(world.session);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->context.target_token, context.target_token);

  // Appending one "!" is enough to change the token, so the token depends on the field's contents.
  type_into(world.editor, "Hello there!");
  auto typed = capture_target_context(world.session);
  ASSERT_TRUE(typed.ok());
  EXPECT_NE(typed->context.target_token, context.target_token);

  // The same text in a field of another class is another target.
  type_into(world.editor, "Hello there");
  // The text was put back first, so the class name is the only difference from the first capture.
  world.editor.update([](auto& p) { p.class_name = "OtherEdit"; });
  auto other_field = capture_target_context(world.session);
  ASSERT_TRUE(other_field.ok());
  EXPECT_NE(other_field->context.target_token, context.target_token);
}

// Rows straddle the limit: 11999 stays whole and not at limit, 12000 is whole but at limit, and
// 13000 keeps only the last 12000 characters.
TEST(Capture, PrefixAndContextStopAtTwelveThousandCharacters) {
  struct Row {
    std::size_t typed;
    std::size_t context_chars;
    bool at_limit;
  };
  for (const Row& row : {Row{11999, 11999, false}, Row{12000, 12000, true}, Row{13000, 12000, true}}) {
    PageWorld world;
    // Hiding the label keeps its line out of the context, so the context's character count equals
    // the prefix's.
    world.label.update([](auto& p) { p.offscreen = true; });  // the prefix alone
    // Multi-byte characters, so that counting bytes would show.
    std::string text;
    // Only the leading "A" is one byte; every later character is two bytes, so 12000 characters
    // are 23999 bytes and a byte limit would cut far earlier. The "A" also marks the start, so
    // starts_with shows whether the front was dropped.
    for (std::size_t i = 0; i < row.typed; ++i) text += (i == 0 ? "A" : "\xC3\xA9");
    type_into(world.editor, text);
    auto captured = capture_target_context(world.session);
    ASSERT_TRUE(captured.ok()) << row.typed;
    EXPECT_EQ(support::scalar_count(captured->context.context_text), row.context_chars) << row.typed;
    EXPECT_EQ(captured->context.context_at_limit, row.at_limit) << row.typed;
    // Fewer than the limit: everything from the start; more: exactly the last ones before the caret.
    EXPECT_EQ(captured->context.context_text.starts_with("A"), row.typed <= 12000) << row.typed;
  }
}

// Each row makes one change to an otherwise capturable PageWorld and expects the exact message
// shown to the user.
TEST(Capture, RefusesFieldsItMustNotReadOrWrite) {
  struct Row {
    std::string name;
    std::function<void(PageWorld&)> change;
    std::string failure;
  };
  // An unreadable password state refuses with the same message as a real password field, and two
  // carets refuse like a selection.
  const std::vector<Row> rows = {
      {"password field", [](PageWorld& w) { w.editor.update([](auto& p) { p.password = true; }); },
       "Click a non-password editable field, then press Alt+C again."},
      {"password state unreadable", [](PageWorld& w) { w.editor.fail(FakeCall::is_password, kCallFailed); },
       "Click a non-password editable field, then press Alt+C again."},
      {"no focus", [](PageWorld& w) { w.a11y.clear_focus(); }, "Click an editable field, then press Alt+C again."},
      {"a terminal (not an edit or document)",
       [](PageWorld& w) { w.editor.update([](auto& p) { p.control_type = ControlType::custom; }); },
       "Click in a field where you can type, then try again."},
      {"read-only", [](PageWorld& w) { w.editor.update([](auto& p) { p.read_only = true; }); },
       "The focused text field is read-only."},
      {"own process",
       [](PageWorld& w) { w.editor.update([](auto& p) { p.process_id = platform::fake::kFakeOwnProcessId; }); },
       "Click a field outside Tallowby, then press Alt+C again."},
      {"process unknown", [](PageWorld& w) { w.editor.fail(FakeCall::process_id, kCallFailed); },
       "Glint could not identify the target app."},
      {"text selected", [](PageWorld& w) { w.editor.set_selection({{0, 5}}); },
       "Click where you want to write without selecting any text."},
      {"two carets", [](PageWorld& w) { w.editor.set_selection({{1, 1}, {3, 3}}); },
       "Click where you want to write without selecting any text."},
      {"no text pattern", [](PageWorld& w) {
         // The caret pattern is switched off and the text pattern lookup fails as well, so no way
         // to place the caret remains.
         w.editor.set_caret_pattern(false);
         w.editor.fail(FakeCall::text_pattern, platform::kNoObject);
       },
       "Glint cannot safely write in this field. Try a different text field."},
  };
  // A fresh world per row keeps one row's change from leaking into the next.
  for (const Row& row : rows) {
    PageWorld world;
    row.change(world);
    EXPECT_EQ(failure_of(world.session), row.failure) << row.name;
  }
}

// Resetting read_only leaves that fact absent, and capture still succeeds: an absent read-only
// fact is not a refusal, unlike an unreadable password fact.
TEST(Capture, AcceptsEditorsWithoutValuePatternOrWithSelectionCaret) {
  PageWorld no_value_pattern;
  no_value_pattern.editor.update([](auto& p) { p.read_only.reset(); });
  EXPECT_EQ(failure_of(no_value_pattern.session), "(captured)");

  // The caret report is inactive: the single unselected selection is the caret.
  PageWorld inactive_caret;
  // The caret report says position 2 but is inactive; if it were used, the prefix would stop after
  // "He" instead of covering the whole text.
  inactive_caret.editor.set_caret_range({2, 2}, false);
  auto captured = capture_target_context(inactive_caret.session);
  ASSERT_TRUE(captured.ok()) << captured.error();
  EXPECT_EQ(captured->context.context_text, "Subject: Plans\nHello there");
}

// Rich text whose paragraphs and links are elements of their own: the editor's text holds one
// object character for each, and the paragraph that holds the caret reports it.
struct RichTextWorld : World {
  // Members initialise in declaration order, so the window exists before the page and the page
  // before the editor; reordering these fields would add children to unbuilt nodes.
  FakeNode window = a11y.root().add_child({.control_type = ControlType::pane, .name = "Compose"});
  FakeNode page = window.add_child({.control_type = ControlType::document, .bounds = {0, 0, 800, 600}});
  FakeNode editor = page.add_child(writable_edit());

  // The editor holds focus, so a capture on this world starts from it.
  RichTextWorld() { a11y.set_focus(editor); }

  // A child of `parent` standing at `offset` in its text.
  FakeNode embed(const FakeNode& parent, ControlType type, std::string_view text, std::size_t offset) {
    // The child has its own text but no caret; the caret is placed on it only when a row calls
    // set_caret.
    FakeNode child = parent.add_child({.control_type = type});
    child.set_text(text).clear_caret();
    // The child occupies one character, [offset, offset + 1), of the parent's text, where the
    // parent holds an object character.
    parent.set_child_range(child, {offset, offset + 1});
    return child;
  }
};

// The object character a parent's text holds where a child element stands.
constexpr std::string_view kObject = "\xEF\xBF\xBC";

TEST(RichText, TheTextBeforeTheCaretIsReadAcrossParagraphsAndLinks) {
  struct Row {
    const char* name;
    std::function<void(RichTextWorld&)> build;
    std::string prefix;
  };
  const std::string obj(kObject);
  // Trace of the first row: the editor's caret at 1 lies after the first paragraph, which is read
  // whole. The second paragraph "See ", object, " now" holds its own caret at 6, just after the
  // space behind the link. The link expands to its text, and paragraphs join with a newline,
  // giving "First paragraph\nSee this link ".
  const Row rows[] = {
      {"the caret in the second paragraph, after a link",
       [&](RichTextWorld& w) {
         w.editor.set_text(obj + obj).set_caret(1);
         w.embed(w.editor, ControlType::text, "First paragraph", 0);
         FakeNode second = w.embed(w.editor, ControlType::text, "See " + obj + " now", 1);
         w.embed(second, ControlType::custom, "this link", 4);
         second.set_caret(6);
       },
       "First paragraph\nSee this link "},
      {"a body of one paragraph, whose own caret is at 0",
       [&](RichTextWorld& w) {
         // The editor's caret at 0 sits before the only paragraph, yet the paragraph's own caret
         // at 5 decides the prefix, "Hello".
         w.editor.set_text(obj).set_caret(0);
         w.embed(w.editor, ControlType::text, "Hello world", 0).set_caret(5);
       },
       "Hello"},
      {"the caret at the start of the second paragraph",
       [&](RichTextWorld& w) {
         w.editor.set_text(obj + obj).set_caret(1);
         w.embed(w.editor, ControlType::text, "Dear Ana,", 0);
         // The separator after the first paragraph stays even though nothing of the second
         // paragraph comes before its caret at 0.
         w.embed(w.editor, ControlType::text, "Thanks", 1).set_caret(0);
       },
       "Dear Ana,\n"},
      {"paragraphs inside a section",
       [&](RichTextWorld& w) {
         w.editor.set_text(obj).set_caret(0);
         FakeNode section = w.embed(w.editor, ControlType::group, obj + obj, 0);
         section.set_caret(1);
         w.embed(section, ControlType::text, "One", 0);
         w.embed(section, ControlType::text, "Two three", 1).set_caret(3);
       },
       "One\nTwo"},
      {"the caret before a link that does not hold it",
       [&](RichTextWorld& w) {
         // The link stands at offset 5 and the caret at 5 is before it, so none of the link's text
         // enters the prefix.
         w.editor.set_text("Read " + obj).set_caret(5);
         w.embed(w.editor, ControlType::custom, "this link", 5);
       },
       "Read "},
      {"an object character no child stands for is left out",
       [&](RichTextWorld& w) { w.editor.set_text("Pic " + obj + " here").set_caret(10); }, "Pic  here"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RichTextWorld world;
    row.build(world);
    auto captured = capture_target_context(world.session);
    ASSERT_TRUE(captured.ok()) << captured.error();
    // The prefix itself is not exposed on the target, so it is checked through its digest with the
    // world's digest function.
    EXPECT_EQ(captured->target.prefix_digest, text_digest(world.digests, row.prefix));
    // The context ends with the prefix, trimmed.
    EXPECT_TRUE(captured->context.context_text.ends_with(support::trim_white_space(row.prefix)))
        << captured->context.context_text;
    // The caret is found inside child paragraphs, yet the target element is always the editor that
    // had focus.
    EXPECT_TRUE(world.a11y.refers_to(*captured->target.element, world.editor)) << "the editor stays the target";
  }
}

// Text typed into the paragraph after the capture changes the text before the caret, so the
// candidate is never pasted after it.
TEST(RichText, TypingInTheParagraphAfterTheCaptureIsSeenBeforeInsertion) {
  RichTextWorld world;
  const std::string obj(kObject);
  world.editor.set_text(obj + obj).set_caret(1);
  world.embed(world.editor, ControlType::text, "First", 0);
  FakeNode second = world.embed(world.editor, ControlType::text, "Second", 1);
  second.set_caret(6);
  auto captured = capture_target_context(world.session);
  ASSERT_TRUE(captured.ok()) << captured.error();
  // The target is moved out so it can be revalidated after the capture result is no longer used.
  const std::optional<CapturedTarget> target = std::move(captured->target);
  const std::string token = captured->context.target_token;
  // Revalidating at once must pass, so the later failure can come only from the typing.
  EXPECT_TRUE(revalidate_target(world.session, target, token).ok());
  // The typing goes into the paragraph holding the caret, not the editor's own text, so
  // revalidation must descend into the children to see it.
  type_into(second, "Second, typed");
  auto valid = revalidate_target(world.session, target, token);
  ASSERT_FALSE(valid.ok());
  EXPECT_EQ(valid.error(),
            "The writing position or text changed. Close Glint and generate a new candidate before inserting.");
}

// A target whose application closed after the capture is answered before the desktop is
// searched for the focus, which has moved to another field by then.
TEST(RichText, ATargetThatHasGoneIsAnsweredWithoutAFocusSearch) {
  RichTextWorld world;
  world.editor.set_text("Dear Ana").set_caret(8);
  auto captured = capture_target_context(world.session);
  ASSERT_TRUE(captured.ok()) << captured.error();
  const std::optional<CapturedTarget> target = std::move(captured->target);
  FakeNode elsewhere = world.page.add_child(writable_edit());
  elsewhere.set_text("Another field").set_caret(13);
  world.a11y.set_focus(elsewhere);
  // The editor is made unavailable only after focus has moved elsewhere, so a focus search would
  // find a different, valid field.
  world.editor.set_available(false);
  // Calls are counted from here so the check below covers revalidate_target alone.
  const std::size_t calls_before = world.a11y.call_count();
  auto valid = revalidate_target(world.session, target, captured->context.target_token);
  ASSERT_FALSE(valid.ok());
  EXPECT_EQ(valid.error(), "Click the original field before inserting.");
  // Exactly one fake accessibility call: the failing call on the stored element ends revalidation
  // before any focus search.
  EXPECT_EQ(world.a11y.call_count() - calls_before, 1u) << "one call on the target, none on the desktop";
}

TEST(EditorResolution, FocusedContainerFindsTheEditorBelowIt) {
  // Outside Outlook: a focused pane whose descendant is the editor.
  World world;
  FakeNode window = world.a11y.root().add_child({.control_type = ControlType::pane});
  // Both the container and the button below it can take keyboard focus; only the container has an
  // editor among its descendants.
  FakeNode container = window.add_child({.control_type = ControlType::pane, .keyboard_focus = true});
  FakeNode button = container.add_child({.control_type = ControlType::custom, .keyboard_focus = true});
  FakeNode editor = container.add_child(writable_edit());
  type_into(editor, "Draft");
  world.a11y.set_focus(container);
  // Resolving from the focused container returns the writable edit beneath it rather than the
  // container itself.
  auto resolved = resolve_focused_editor(world.session, world.a11y.element(container));
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_TRUE(world.a11y.refers_to(**resolved, editor));

  // A focused button: nothing to fall back to.
  auto refused = resolve_focused_editor(world.session, world.a11y.element(button));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Click in a field where you can type, then try again.");
}

TEST(EditorResolution, OutlookSurfaceYieldsItsOneEligibleEditor) {
  OutlookWorld world;
  FakeNode toolbar_button = world.pane.add_child(
      {.process_id = kOutlookProcess, .control_type = ControlType::custom, .keyboard_focus = true});
  world.a11y.set_focus(toolbar_button);
  // SinkScope collects diagnostic records for the rest of the test so the last "final" record can
  // be read.
  SinkScope diagnostics;

  auto resolved = resolve_focused_editor(world.session, world.a11y.element(toolbar_button));
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_TRUE(world.a11y.refers_to(**resolved, world.editor));
  EXPECT_EQ(diagnostics.sink().last("final")["reason"], "editor_resolved");

  // A second eligible editor: which one is meant cannot be told.
  FakeNode second = world.pane.add_child(writable_edit(kOutlookProcess));
  type_into(second, "Other");
  auto ambiguous = resolve_focused_editor(world.session, world.a11y.element(toolbar_button));
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error(), "Click in a field where you can type, then try again.");
  EXPECT_EQ(diagnostics.sink().last("final")["reason"], "multiple_eligible_editors");
}

TEST(EditorResolution, ElementGoneDuringTheSearchRetriesOnceWithTheNewFocus) {
  OutlookWorld world;
  FakeNode stale = world.pane.add_child(
      {.process_id = kOutlookProcess, .control_type = ControlType::custom, .keyboard_focus = true});
  // The surface search sees the elements gone; the focus then lands on the reply editor.
  stale.fail(FakeCall::parent, kElementNotAvailable);
  world.a11y.set_focus(world.editor);
  SinkScope diagnostics;

  // resolve_target_editor reads the focus once more and finds an editor directly, recorded as
  // "direct_editor_resolved".
  EditorOutcome outcome = resolve_target_editor(world.session, world.a11y.element(stale));
  ASSERT_EQ(outcome.kind, EditorOutcome::Kind::editor) << outcome.reason;
  EXPECT_TRUE(world.a11y.refers_to(*outcome.editor, world.editor));
  EXPECT_EQ(diagnostics.sink().last("final")["reason"], "direct_editor_resolved");

  // The focus cannot be read again: blocked.
  world.a11y.fail(FakeCall::focused_element, kCallFailed);
  EditorOutcome lost = resolve_target_editor(world.session, world.a11y.element(stale));
  EXPECT_EQ(lost.kind, EditorOutcome::Kind::blocked);
  EXPECT_EQ(lost.reason, "focused_reacquisition_failed");
}

TEST(EditorResolution, OutsideOutlookTheTreeIsNotSearched) {
  PageWorld world;
  // The count is taken before the call so that any accessibility call made by
  // resolve_target_editor would show.
  const std::size_t before = world.a11y.call_count();
  EditorOutcome outcome = resolve_target_editor(world.session, world.a11y.element(world.label));
  EXPECT_EQ(outcome.kind, EditorOutcome::Kind::nothing);
  // An unchanged count means the page case was settled without a single fake accessibility call.
  EXPECT_EQ(world.a11y.call_count(), before);
}

TEST(VisibleContext, ReadsVisibleTextsAboveTheEditorInReadingOrder) {
  // Texts are read top to bottom and, on one line, left to right: "Subject: Plans" at x 200
  // precedes "Right" at x 400. The expected string holds one "Subject: Plans" line although the
  // label and an added text both carry that name. Card-like text, the offscreen text, the footer
  // at y 300, the 20001-character text and the custom button are left out. The second "Right" is
  // kept because "Near top" stands between the two.
  PageWorld world("Thanks, ");
  // Second column on the same line comes after the first; an equal neighbour is dropped; text
  // that would identify a card, offscreen or low text and the editor's own line stay out.
  world.page.add_child({.control_type = ControlType::text, .name = "Right", .bounds = {400, 10, 500, 30}});
  world.page.add_child({.control_type = ControlType::text, .name = "Subject: Plans", .bounds = {200, 10, 300, 30}});
  world.page.add_child({.control_type = ControlType::text, .name = "Card 4111 1111 1111 1111", .bounds = {10, 20, 300, 30}});
  world.page.add_child({.control_type = ControlType::text, .name = "Hidden", .offscreen = true, .bounds = {10, 0, 300, 9}});
  world.page.add_child({.control_type = ControlType::text, .name = "Footer", .bounds = {10, 300, 300, 320}});
  // "Near top" ends at y 44 and is kept, while "Too low" ends at y 45 and is dropped: the cut
  // falls between these two bottoms in this fixture.
  world.page.add_child({.control_type = ControlType::text, .name = "Near top", .bounds = {10, 30, 300, 44}});
  world.page.add_child({.control_type = ControlType::text, .name = "Too low", .bounds = {10, 30, 300, 45}});
  world.page.add_child({.control_type = ControlType::text, .name = std::string(20001, 'x'), .bounds = {10, 5, 300, 9}});
  world.page.add_child({.control_type = ControlType::custom, .name = "A button", .bounds = {10, 5, 300, 9}});
  world.page.add_child({.control_type = ControlType::text, .name = "Right", .bounds = {10, 35, 300, 38}});
  std::string context = resolve_context_surface(world.session, world.a11y.element(world.editor), "Thanks, ");
  EXPECT_EQ(context, "Subject: Plans\nRight\nNear top\nRight\nThanks,");

  // A prefix equal to the last text is not repeated; a blank one adds nothing.
  EXPECT_EQ(resolve_context_surface(world.session, world.a11y.element(world.editor), " Right "),
            "Subject: Plans\nRight\nNear top\nRight");
  EXPECT_EQ(resolve_context_surface(world.session, world.a11y.element(world.editor), " \n "),
            "Subject: Plans\nRight\nNear top\nRight");
}

TEST(VisibleContext, UnreadableSurfaceLeavesThePrefixAsItCame) {
  PageWorld world;
  // Reading the page's descendants fails, so no visible text can be gathered.
  world.page.fail(FakeCall::find_all_descendants, kCallFailed);
  const std::string long_prefix = "x" + std::string(12000, 'y');
  // The prefix comes back untrimmed, spaces included, when the surface is unreadable.
  EXPECT_EQ(resolve_context_surface(world.session, world.a11y.element(world.editor), "  hello "), "  hello ");
  // The 12001-character prefix keeps only its last 12000 characters, so the leading "x" is dropped
  // even on this path.
  EXPECT_EQ(resolve_context_surface(world.session, world.a11y.element(world.editor), long_prefix),
            std::string(12000, 'y'));
}

TEST(VisibleContext, ExaminesOnlyTheFirstThousandDescendants) {
  PageWorld world;
  for (int i = 0; i < 1000; ++i) world.page.add_child({.control_type = ControlType::custom});
  // "Beyond" sits at the top, y 0, so it would come first in reading order if it were examined at
  // all.
  world.page.add_child({.control_type = ControlType::text, .name = "Beyond", .bounds = {10, 0, 300, 5}});
  SinkScope diagnostics;
  // The label and the editor come first, then the filler: "Beyond" is number 1003.
  EXPECT_EQ(resolve_context_surface(world.session, world.a11y.element(world.editor), "Hi"), "Subject: Plans\nHi");
  // The diagnostic shows the walk stopped at exactly 1000 elements, though 1003 are present.
  EXPECT_EQ(diagnostics.sink().last("context_elements")["examined"], 1000);
}

TEST(OutlookCapture, ReplyContextIsTheVisibleQuotedSourceAndThePrefix) {
  OutlookWorld world;
  SinkScope diagnostics;
  auto captured = capture_target_context(world.session);
  ASSERT_TRUE(captured.ok()) << captured.error();
  // The quoted source lines come first and the prefix follows with its trailing space kept, unlike
  // the page context, which was trimmed.
  EXPECT_EQ(captured->context.context_text, "Can we meet Tuesday?\nBest, Ana\nHi Ana, ");
  EXPECT_EQ(captured->context.target_app, "OLK.exe");
  EXPECT_TRUE(captured->target.foreground.is_outlook);
  EXPECT_EQ(captured->target.prefix_digest, text_digest(world.digests, "Hi Ana, "));
  // Two source texts were included and the prefix's end was bound to the editor, as the diagnostic
  // records show.
  EXPECT_EQ(diagnostics.sink().last("outlook_source")["included"], 2);
  EXPECT_EQ(diagnostics.sink().last("outlook_prefix_boundary")["editor_bound"], true);

  // The caret exactly at the header's start is still in the reply.
  world.editor.set_caret(OutlookWorld::kHeaderOffset);
  EXPECT_EQ(failure_of(world.session), "(captured)");
}

TEST(OutlookCapture, RefusesWhatCannotBeConfirmed) {
  struct Row {
    std::string name;
    std::function<void(OutlookWorld&)> change;
    std::string failure;
  };
  // Each row breaks one fact the capture needs to confirm the reply, its boundary or its quoted
  // source, and expects a refusal rather than a partial context.
  const std::vector<Row> rows = {
      {"caret inside the quote", [](OutlookWorld& w) { w.editor.set_caret(OutlookWorld::kHeaderOffset + 2); },
       "Click in your reply, before the quoted original email."},
      {"no reply header",
       [](OutlookWorld& w) { w.header.update([](auto& p) { p.automation_id = "somethingElse"; }); },
       "Glint could not confirm the visible source email for this Outlook reply."},
      {"an editable field inside the quote",
       [](OutlookWorld& w) { w.signature_block.add_child(writable_edit(kOutlookProcess)); },
       "Glint could not confirm the visible source email for this Outlook reply."},
      {"quote scrolled out of the pane",
       [](OutlookWorld& w) {
         // Both quote lines move to y 850 and below, outside the pane, so no visible source text
         // remains.
         w.question.update([](auto& p) { p.bounds = {10, 850, 900, 870}; });
         w.signature.update([](auto& p) { p.bounds = {10, 880, 900, 890}; });
       },
       "Glint could not confirm the visible source email for this Outlook reply."},
      {"the children walk fails", [](OutlookWorld& w) { w.editor.fail(FakeCall::first_child, kElementNotAvailable); },
       "The Outlook source changed or became unavailable. Generate again."},
      {"document range of another element",
       [](OutlookWorld& w) { w.a11y.fail(FakeCall::compare_elements, kCallFailed); },
       "Glint could not confirm the reply text boundary."},
      {"a selection in the reply", [](OutlookWorld& w) { w.editor.set_selection({{0, 3}}); },
       "Click in the Outlook reply body without selecting any text."},
      {"a long reply that no longer fits with the source",
       [](OutlookWorld& w) {
         // The 11990-character reply alone is under the 12000 limit, but together with the quoted
         // source it no longer fits, and the capture refuses instead of trimming.
         const std::string reply(11990, 'r');
         w.editor.set_text(reply + "\xEF\xBF\xBC");
         w.editor.set_child_range(w.header, {reply.size(), reply.size() + 1});
         w.editor.set_caret(reply.size());
       },
       "The visible Outlook reply context could not be included safely."},
  };
  for (const Row& row : rows) {
    OutlookWorld world;
    row.change(world);
    EXPECT_EQ(failure_of(world.session), row.failure) << row.name;
  }
}

// Window facts whose foreground switches to another window after a number of looks.
class SwitchingForeground : public platform::Windows {
 public:
  // looks_before_switch counts foreground_window calls answered before the switch; with 4, the
  // first four see the original window and the fifth switches.
  SwitchingForeground(platform::fake::FakeWindows& facts, int looks_before_switch, platform::WindowHandle next)
      : facts_(facts), looks_left_(looks_before_switch), next_(next) {}

  std::optional<platform::WindowHandle> foreground_window() override {
    // The post-decrement compares the old value, so the switch happens on the call that finds 0
    // and never again, since the count then stays negative.
    if (looks_left_-- == 0) facts_.set_foreground(next_);
    return facts_.foreground_window();
  }
  // Every other fact is forwarded unchanged, so the foreground is the only thing that differs from
  // the fixture.
  std::optional<std::string> window_title(platform::WindowHandle w) override { return facts_.window_title(w); }
  std::uint32_t window_process_id(platform::WindowHandle w) override { return facts_.window_process_id(w); }
  std::optional<std::uint64_t> window_thread_id(platform::WindowHandle w) override {
    return facts_.window_thread_id(w);
  }
  std::optional<std::string> process_image_name(std::uint32_t id) override { return facts_.process_image_name(id); }
  std::vector<platform::WindowHandle> top_level_windows() override { return facts_.top_level_windows(); }
  bool is_window_visible(platform::WindowHandle w) override { return facts_.is_window_visible(w); }
  std::uint32_t own_process_id() const override { return facts_.own_process_id(); }

 private:
  // Held by reference: the fixture's window facts must outlive this object.
  platform::fake::FakeWindows& facts_;
  int looks_left_;
  platform::WindowHandle next_;
};

TEST(OutlookCapture, AnotherWindowInFrontAfterThePrefixRefuses) {
  OutlookWorld world;
  // Two looks at the start of the capture and two when the editor is resolved; the next look
  // comes once the prefix has been read.
  SwitchingForeground windows(world.windows, 4, kAppWindow);
  // The session shares the world's accessibility, system and digest fakes; only the window facts
  // are replaced.
  UiaSession session{world.a11y, windows, world.system, world.digests};
  EXPECT_EQ(failure_of(session), "The Outlook target changed.");
}

TEST(SurfaceSearch, WalkBounds) {
  // A chain of panes tall enough for the climb, a web root document, then the editor.
  struct Row {
    std::string name;
    int panes;
    int descendants_before_pane;
    std::string reason;
  };
  // The editor is the page's first descendant and the loop adds descendants_before_pane minus 1
  // fillers, so the reading-pane group is descendant 1991 in the first row and 2001 in the second.
  for (const Row& row : {Row{"found among the first 2000", 13, 1990, "matched_descendant"},
                         Row{"beyond the first 2000", 13, 2000, "no_surface_match_within_descendant_bound"},
                         Row{"short ancestor chain", 3, 0, "surface_search_uia_error"}}) {
    World world;
    FakeNode top = world.a11y.root();
    // top is reassigned each pass, so every pane nests in the previous one and forms a chain.
    for (int i = 0; i < row.panes; ++i) top = top.add_child({.control_type = ControlType::pane});
    FakeNode page = top.add_child({.control_type = ControlType::document, .automation_id = "RootWebArea"});
    FakeNode editor = page.add_child(writable_edit());
    for (int i = 1; i < row.descendants_before_pane; ++i) page.add_child({.control_type = ControlType::custom});
    page.add_child({.control_type = ControlType::group, .automation_id = "ReadingPaneContainerId"});
    SinkScope diagnostics;
    SurfaceSearch search = find_surface(world.session, world.a11y.element(editor));
    EXPECT_EQ(diagnostics.sink().last("surface_result")["reason"], row.reason) << row.name;
    // A surface is returned only when the search matched; each other reason leaves it null.
    EXPECT_EQ(search.surface != nullptr, row.reason == "matched_descendant") << row.name;
  }
}

// The hook's lines on standard error, asked for by the environment: every event and span of a
// capture as one line, none of them holding the field's text; nothing without the setting.
TEST(CaptureDiagnostics, StandardErrorLinesOnlyWhenAskedAndNeverTheText) {
  constexpr std::string_view kTyped = "Quarterly figures zq7 for Ana";
  struct Row {
    std::optional<std::string> setting;
    bool lines;
  };
  // Only "1" turns the lines on; unset, "0", an empty value and "yes" all leave standard error
  // empty.
  const Row rows[] = {{std::nullopt, false}, {"0", false}, {"", false}, {"yes", false}, {"1", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting.value_or("(unset)"));
    PageWorld world{kTyped};
    world.system.set_env(std::string(support::kStandardErrorDiagnosticsVariable), row.setting);
    // The sink is built from the world's environment, so the setting above decides whether lines
    // are written; it is reset to null below so later tests are unaffected.
    support::set_diagnostic_sink(support::diagnostic_sink_from_environment(world.system));
    ::testing::internal::CaptureStderr();
    {
      support::DiagnosticLabelScope label("");
      // The span closes at the end of this block, after the capture, so its line is the last one
      // written.
      support::TimingSpan span(world.system, "uia_insert_total");
      ASSERT_TRUE(capture_target_context(world.session).ok());
    }
    const std::string written = ::testing::internal::GetCapturedStderr();
    support::set_diagnostic_sink(nullptr);
    if (!row.lines) {
      EXPECT_EQ(written, "");
      continue;
    }
    std::vector<std::string> lines;
    // Only lines ending in a newline are collected; the check below that the output ends with a
    // newline shows no partial line was skipped.
    for (std::size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(written.substr(start, end - start));
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(written.back(), '\n');
    for (const std::string& line : lines) EXPECT_TRUE(line.starts_with(support::kStandardErrorPrefix)) << line;
    EXPECT_NE(written.find(std::string(support::kStandardErrorPrefix) + R"(focus_facts {"enabled":true,"focusable":true,"focused":true,"password":false})"),
              std::string::npos)
        << written;
    // The captured context and prefix are logged as null rather than as text.
    EXPECT_NE(written.find(std::string(support::kStandardErrorPrefix) + R"(context_captured {"context":null,"prefix":null})"),
              std::string::npos);
    // The span line must come last, with its time in milliseconds to three decimal places.
    EXPECT_TRUE(std::regex_search(written, std::regex(R"(\n\[Tallowby Glint\] span uia_insert_total [0-9]+\.[0-9]{3} ms\n$)")))
        << written;
    // Words from the typed text and from the label line must not appear anywhere in the output.
    for (std::string_view word : {"Quarterly", "zq7", "Ana", "Subject", "Plans"}) {
      EXPECT_EQ(written.find(word), std::string::npos) << word << " in " << written;
    }
  }
}

}  // namespace
}  // namespace tallowby::glint::testing
