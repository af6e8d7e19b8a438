// The fake accessibility tree read through the Accessibility interface: walks, text ranges and
// scripted failures, as the Glint tests will drive them.
#include <gtest/gtest.h>

#include "platform/fake/fake_accessibility.h"

namespace tallowby::platform::fake {
namespace {

// Fields are initialised in declaration order, so each node is added under one declared above it.
// Moving a field before its parent would call add_child on a node that is not built yet. The tree
// is root, then the pane, which holds the layout group (with the label and the editor) and then
// the offscreen status text.
struct MailFixture {
  FakeAccessibility a11y;
  FakeNode window = a11y.root().add_child({.control_type = ControlType::pane, .name = "Mail"});
  // A layout group only the raw view shows; its children stand in its place in the control view.
  FakeNode layout = window.add_child({.control_type = ControlType::group, .in_control_view = false});
  FakeNode label = layout.add_child({.control_type = ControlType::text, .name = "To: Ana"});
  // The editor carries each property that the focused-element checks below read back: class name,
  // automation id, focus flags, bounds and writability.
  FakeNode editor = layout.add_child({.control_type = ControlType::edit,
                                      .name = "Body",
                                      .class_name = "RichEdit",
                                      .automation_id = "body",
                                      .keyboard_focusable = true,
                                      .keyboard_focus = true,
                                      .bounds = {10, 40, 410, 240},
                                      .read_only = false});
  // The status text is offscreen, yet it still appears in the control-view walk and in
  // find_all_descendants below, so being offscreen hides a node from neither.
  FakeNode status = window.add_child({.control_type = ControlType::text, .name = "Ready", .offscreen = true});
};

// Calls error() on its argument, so it only suits results already asserted to have failed. It
// gives the failure code as failure_code_text prints it.
std::string code_of(const auto& result) { return failure_code_text(result.error()); }

TEST(FakeAccessibility, WalksTheFixtureTreeInBothViews) {
  MailFixture f;
  auto control = f.a11y.control_view_walker();
  auto raw = f.a11y.raw_view_walker();
  ASSERT_TRUE(control.ok() && raw.ok());
  auto window = f.a11y.element(f.window);
  auto editor = f.a11y.element(f.editor);

  // In the control view the window's first child is the label. The layout group is skipped and its
  // children take its place ahead of the window's own later child, so the order is label, editor,
  // status.
  auto first = (*control)->first_child(*window);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(f.a11y.refers_to(**first, f.label));
  auto second = (*control)->next_sibling(**first);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(f.a11y.refers_to(**second, f.editor));
  auto third = (*control)->next_sibling(**second);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(f.a11y.refers_to(**third, f.status));
  // Stepping past the last sibling succeeds with a null element rather than failing; a leaf's
  // first child below behaves the same way.
  auto past_last = (*control)->next_sibling(**third);
  ASSERT_TRUE(past_last.ok());
  EXPECT_EQ(*past_last, nullptr);

  // The same editor has a different parent in each view. The control view lifts it to the window
  // because the layout group is not in that view, while the raw view gives the group itself.
  auto control_parent = (*control)->parent(*editor);
  auto raw_parent = (*raw)->parent(*editor);
  ASSERT_TRUE(control_parent.ok() && raw_parent.ok());
  EXPECT_TRUE(f.a11y.refers_to(**control_parent, f.window));
  EXPECT_TRUE(f.a11y.refers_to(**raw_parent, f.layout));
  auto raw_first = (*raw)->first_child(*window);
  ASSERT_TRUE(raw_first.ok());
  EXPECT_TRUE(f.a11y.refers_to(**raw_first, f.layout));
  auto leaf_child = (*raw)->first_child(*editor);
  ASSERT_TRUE(leaf_child.ok());
  EXPECT_EQ(*leaf_child, nullptr);
  // Asking the root for its parent fails instead of giving null, with the code text "0x00000000".
  auto top = (*raw)->parent(*f.a11y.element(f.a11y.root()));
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(code_of(top), "0x00000000");

  // find_all_descendants ignores the control-view filter. It returns all four nodes under the
  // window, the hidden layout group included, with each parent ahead of its children.
  auto all = window->find_all_descendants();
  ASSERT_TRUE(all.ok());
  auto length = (*all)->length();
  ASSERT_TRUE(length.ok());
  ASSERT_EQ(*length, 4);
  const FakeNode in_document_order[] = {f.layout, f.label, f.editor, f.status};
  for (std::int32_t i = 0; i < 4; ++i) {
    auto element = (*all)->element(i);
    ASSERT_TRUE(element.ok()) << i;
    EXPECT_TRUE(f.a11y.refers_to(**element, in_document_order[i])) << i;
  }
  // Index 4, one past the last, fails rather than giving null.
  EXPECT_FALSE((*all)->element(4).ok());

  // Focus is moved to the editor before focused_element is read.
  f.a11y.set_focus(f.editor);
  auto focused = f.a11y.focused_element();
  ASSERT_TRUE(focused.ok());
  // The handle from focused_element and the one from element(f.editor) refer to the same node, so
  // compare_elements matches them and tells them apart from the window.
  EXPECT_TRUE(f.a11y.compare_elements(**focused, *editor).value());
  EXPECT_FALSE(f.a11y.compare_elements(**focused, *window).value());
  EXPECT_EQ((*focused)->control_type().value(), ControlType::edit);
  EXPECT_EQ((*focused)->process_id().value(), kFakeAppProcessId);
  EXPECT_EQ((*focused)->class_name().value(), "RichEdit");
  EXPECT_EQ((*focused)->automation_id().value(), "body");
  EXPECT_TRUE((*focused)->has_keyboard_focus().value());
  EXPECT_EQ((*focused)->bounding_rectangle().value(), (ScreenRect{10, 40, 410, 240}));
  // The editor offers a value pattern whose read-only flag is the fixture's false. The window has
  // no value pattern, so asking for one fails with the zero code text.
  auto value = (*focused)->value_pattern();
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE((*value)->is_read_only().value());
  auto no_value = window->value_pattern();
  ASSERT_FALSE(no_value.ok());
  EXPECT_EQ(code_of(no_value), "0x00000000");
}

TEST(FakeAccessibility, TextRangesReadMoveAndCompareByCharacters) {
  MailFixture f;
  // "héllo wörld" is 11 characters but 13 UTF-8 bytes. The caret at 5 sits after "héllo", so
  // positions count characters, not bytes.
  f.editor.set_text("h\u00e9llo w\u00f6rld").set_caret(5);
  auto editor = f.a11y.element(f.editor);
  auto caret_pattern = editor->caret_text_pattern();
  ASSERT_TRUE(caret_pattern.ok());
  // The caret range is empty, with start equal to end, which the endpoint comparison below checks,
  // and active is true.
  auto caret = (*caret_pattern)->caret_range();
  ASSERT_TRUE(caret.ok());
  EXPECT_TRUE(caret->active);
  EXPECT_EQ(caret->range->compare_endpoints(TextEndpoint::start, *caret->range, TextEndpoint::end).value(), 0);

  // The text before the caret: a clone whose start moves back as far as the text allows.
  auto before = caret->range->clone();
  ASSERT_TRUE(before.ok());
  // Asking for -12000 moves only as far as the start of the text and returns the count actually
  // moved: -5, the caret offset.
  EXPECT_EQ((*before)->move_endpoint_by_characters(TextEndpoint::start, -12000).value(), -5);
  EXPECT_EQ((*before)->text(12000).value(), "h\u00e9llo");
  // The length limit of text() also counts characters: 2 gives "hé" with both characters whole.
  EXPECT_EQ((*before)->text(2).value(), "h\u00e9");
  // The caret range itself is still empty, because the clone moved and the original did not.
  EXPECT_EQ(caret->range->text(12000).value(), "");
  auto document = (*(*caret_pattern)->text_pattern())->document_range();
  ASSERT_TRUE(document.ok());
  // compare_endpoints gives zero, negative or positive as the first endpoint is at, before or
  // after the second. The clone starts at the document start; the caret (offset 5) ends before the
  // document end (11) and starts after the clone's start (0).
  EXPECT_EQ((*before)->compare_endpoints(TextEndpoint::start, **document, TextEndpoint::start).value(), 0);
  EXPECT_LT(caret->range->compare_endpoints(TextEndpoint::end, **document, TextEndpoint::end).value(), 0);
  EXPECT_GT(caret->range->compare_endpoints(TextEndpoint::start, **before, TextEndpoint::start).value(), 0);

  struct Move {
    TextEndpoint endpoint;
    std::int32_t count;
    std::int32_t moved;
    const char* text;
  };
  // From the range "llo" (offsets 2 to 5); a crossed endpoint is dragged along.
  const Move moves[] = {
      {TextEndpoint::start, -1, -1, "\u00e9llo"},
      {TextEndpoint::start, -12000, -2, "h\u00e9llo"},
      {TextEndpoint::start, 10, 9, ""},
      {TextEndpoint::end, 100, 6, "llo w\u00f6rld"},
      {TextEndpoint::end, -4, -4, ""},
  };
  // Traced from start 2 and end 5: start -1 reaches 1; start -12000 stops at 0 after moving 2;
  // start +10 stops at 11 after moving 9, crossing the end, which is dragged to 11 and leaves an
  // empty range; end +100 stops at 11 after moving 6; end -4 goes to 1, crossing the start, which
  // is dragged back to 1.
  for (const Move& move : moves) {
    // Each row starts from a fresh clone of the document range, so earlier moves do not carry
    // over.
    auto range = (*document)->clone();
    ASSERT_TRUE(range.ok());
    // Start +2 and end -6 on the 11-character text give offsets 2 and 5, the range "llo" that
    // every row begins from.
    ASSERT_EQ((*range)->move_endpoint_by_characters(TextEndpoint::start, 2).value(), 2);
    ASSERT_EQ((*range)->move_endpoint_by_characters(TextEndpoint::end, -6).value(), -6);
    ASSERT_EQ((*range)->text(100).value(), "llo");
    EXPECT_EQ((*range)->move_endpoint_by_characters(move.endpoint, move.count).value(), move.moved) << move.count;
    EXPECT_EQ((*range)->text(100).value(), move.text) << move.count;
  }

  // The label gets text so that it offers a text pattern. Its document range belongs to another
  // element, so comparing one of its endpoints with the editor's caret range fails with the code
  // text "0x80070057".
  f.label.set_text("To: Ana");
  auto other_text = (*f.a11y.element(f.label)->text_pattern())->document_range();
  ASSERT_TRUE(other_text.ok());
  auto mixed = caret->range->compare_endpoints(TextEndpoint::start, **other_text, TextEndpoint::start);
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(code_of(mixed), "0x80070057");
}

TEST(FakeAccessibility, ScriptedFailuresCarryTheirCode) {
  MailFixture f;
  auto editor = f.a11y.element(f.editor);

  // The last argument limits the scripted failure to one call. The failure is set on the node, so
  // it also reaches the handle taken before.
  f.editor.fail(FakeCall::name, kElementNotAvailable, 1);
  auto failed = editor->name();
  ASSERT_FALSE(failed.ok());
  // The scripted kElementNotAvailable shows as "0x80040201".
  EXPECT_EQ(code_of(failed), "0x80040201");
  EXPECT_EQ(editor->name().value(), "Body");  // scripted for one call only

  f.a11y.set_focus(f.editor);
  // Without a count the failure stays in place: both calls in the loop fail, not just the first,
  // even though focus was set beforehand.
  f.a11y.fail(FakeCall::focused_element, FailureCode{0x8000FFFF});
  for (int call = 0; call < 2; ++call) {
    auto focused = f.a11y.focused_element();
    ASSERT_FALSE(focused.ok());
    EXPECT_EQ(code_of(focused), "0x8000FFFF");
  }

  // A node made unavailable fails reads through a handle taken while it was still available, with
  // the same code as kElementNotAvailable.
  f.editor.set_available(false);
  auto gone = editor->process_id();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(code_of(gone), "0x80040201");

  // Codes print as "0x" and eight upper-case hex digits, zero-padded on the left, so 0xAB becomes
  // "0x000000AB".
  EXPECT_EQ(failure_code_text(FailureCode{0xAB}), "0x000000AB");
}

}  // namespace
}  // namespace tallowby::platform::fake
