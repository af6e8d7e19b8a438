// Capture on the change notice against the fake clipboard: one snapshot per copy (text and
// context of the same copy), the save of a held snapshot, the size bound, the own writes, and the
// watch that tells the main window of each copy.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "library/clips/clipboard_marker.h"
#include "library/clips/clipboard_snapshots.h"
#include "library/clips/clipboard_watch.h"
#include "library/clips/text_clips.h"
#include "unit/test_app.h"

namespace tallowby::library {
namespace {

using support::Json;
using testing::TestApp;

constexpr platform::WindowHandle kEditor = 0x100;
constexpr platform::WindowHandle kBrowser = 0x200;

// Two owners the fake windows know: an editor and a browser, each with its own title.
void add_owners(TestApp& t) {
  t.platform.windows.add_window({kEditor, "notes.txt - Editor", 41, std::nullopt, true});
  t.platform.windows.add_window({kBrowser, "A page - Browser", 42, std::nullopt, true});
  t.platform.windows.set_process_image_name(41, "editor");
  t.platform.windows.set_process_image_name(42, "browser");
}

void copy(TestApp& t, const std::string& text, platform::WindowHandle owner) {
  t.platform.clipboard.set_text(text);
  t.platform.clipboard.set_owner_window(owner);
}

TEST(ClipboardSnapshots, EachCopyIsReadOnceAndSavedWithItsOwnContext) {
  TestApp t;
  add_owners(t);
  copy(t, " from the editor ", kEditor);
  const Json first = t.invoke("read_clipboard_snapshot").value();
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first["text"], "from the editor");
  EXPECT_EQ(first["too_large"], false);
  // Asked again (a poll after the notice): the copy is not read again.
  EXPECT_EQ(t.invoke("read_clipboard_snapshot").value(), first);
  EXPECT_EQ(t.invoke("read_clipboard_text").value(), "from the editor");
  EXPECT_EQ(t.platform.clipboard.text_read_count(), 1);

  // A newer copy from another program before the page saves the first: each keeps its own context.
  copy(t, "from the browser", kBrowser);
  const Json second = t.invoke("read_clipboard_snapshot").value();
  ASSERT_NE(second["sequence"], first["sequence"]);
  const Json saved_first = t.invoke("save_clipboard_snapshot", {{"sequence", first["sequence"]}}).value();
  const Json saved_second = t.invoke("save_clipboard_snapshot", {{"sequence", second["sequence"]}}).value();
  EXPECT_EQ(saved_first["source_app"], "editor");
  EXPECT_EQ(saved_first["window_title"], "notes.txt - Editor");
  EXPECT_EQ(saved_second["source_app"], "browser");
  EXPECT_EQ(saved_second["window_title"], "A page - Browser");
  // The page holds the text: the answer leaves it out, the library has it.
  EXPECT_FALSE(saved_first.contains("content"));
  const Json all = t.invoke("get_all_files").value();
  ASSERT_EQ(all.size(), 2u);
  std::set<std::string> contents;
  for (const Json& clip : all) contents.insert(clip["content"].get<std::string>());
  EXPECT_EQ(contents, (std::set<std::string>{"from the browser", "from the editor"}));

  // A copy no longer held is said so, never stored as something else.
  auto gone = t.invoke("save_clipboard_snapshot", {{"sequence", 999999u}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), std::string(kSnapshotGone));
}

// The poll's save takes the context read with the text, not one read at the time of saving.
TEST(ClipboardSnapshots, SaveClipboardTextKeepsTheContextOfTheCopyItSaves) {
  TestApp t;
  add_owners(t);
  copy(t, "first copy", kEditor);
  ASSERT_EQ(t.invoke("read_clipboard_text").value(), "first copy");
  copy(t, "second copy", kBrowser);
  const Json saved = t.invoke("save_clipboard_text", {{"text", "first copy"}}).value();
  EXPECT_EQ(saved["window_title"], "notes.txt - Editor");
  EXPECT_EQ(saved["source_app"], "editor");
  // A text never read from the clipboard has no source context.
  const Json typed = t.invoke("save_clipboard_text", {{"text", "typed by hand"}}).value();
  EXPECT_TRUE(typed["window_title"].is_null());
  EXPECT_TRUE(typed["source_app"].is_null());
}

// A copy that changes between its text and its context is read again, so they belong together.
TEST(ClipboardSnapshots, ACopyChangedMidReadIsReadAgain) {
  TestApp t;
  add_owners(t);
  copy(t, "old text", kEditor);
  t.platform.clipboard.after_next_text_read([&] { copy(t, "new text", kBrowser); });
  const Json notice = t.invoke("read_clipboard_snapshot").value();
  EXPECT_EQ(notice["text"], "new text");
  const Json saved = t.invoke("save_clipboard_snapshot", {{"sequence", notice["sequence"]}}).value();
  EXPECT_EQ(saved["window_title"], "A page - Browser");
}

TEST(ClipboardSnapshots, ACopyOverTheBoundIsRefusedAndNotAskedForAgain) {
  TestApp t;
  add_owners(t);
  copy(t, std::string(kTextClipMaxBytes + 1, 'x'), kEditor);
  const Json notice = t.invoke("read_clipboard_snapshot").value();
  EXPECT_EQ(notice["too_large"], true);
  EXPECT_TRUE(notice["text"].is_null());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.invoke("read_clipboard_snapshot").value(), notice);
  EXPECT_TRUE(t.invoke("read_clipboard_text").value().is_null());
  EXPECT_EQ(t.platform.clipboard.text_read_count(), 1);
  auto saved = t.invoke("save_clipboard_snapshot", {{"sequence", notice["sequence"]}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::string(kTextClipTooLarge));

  // At the bound exactly the copy is kept; a text given by the page above it is refused.
  copy(t, std::string(kTextClipMaxBytes, 'y'), kEditor);
  const Json at_bound = t.invoke("read_clipboard_snapshot").value();
  ASSERT_EQ(at_bound["too_large"], false);
  EXPECT_TRUE(t.invoke("save_clipboard_snapshot", {{"sequence", at_bound["sequence"]}}).ok());
  auto given = t.invoke("save_clipboard_text", {{"text", std::string(kTextClipMaxBytes + 1, 'z')}});
  ASSERT_FALSE(given.ok());
  EXPECT_EQ(given.error(), std::string(kTextClipTooLarge));
}

// Glint's insertion marks its candidate and its restore of the user's copy as its own: neither
// is told of or stored; an armed marker counts every change as own.
TEST(ClipboardSnapshots, OwnWritesAreNeitherToldOfNorStored) {
  TestApp t;
  ClipboardMarker& marker = clipboard_marker(t.app.states, t.app.platform);
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"candidate marked by its sequence",
       [&] {
         marker.arm_own_clipboard_write();
         t.platform.clipboard.set_text("glint candidate");
         marker.mark_own_clipboard_write(t.platform.clipboard.sequence_number());
       }},
      {"restore while armed",
       [&] {
         marker.arm_own_clipboard_write();
         t.platform.clipboard.set_text("the user's earlier copy");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    EXPECT_TRUE(t.invoke("read_clipboard_snapshot").value().is_null());
    EXPECT_TRUE(t.invoke("read_clipboard_text").value().is_null());
    EXPECT_TRUE(t.invoke("save_clipboard_text", {{"text", "anything"}}).value().is_null());
    marker.clear_own_clipboard_write();
  }
  EXPECT_EQ(t.invoke("get_all_files").value().size(), 0u);
}

// However many formats an owner lists, the stored list stays small and stays a list of the
// first names, whole.
TEST(ClipboardSnapshots, TheStoredFormatListIsBounded) {
  TestApp t;
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("format-" + std::to_string(i) + std::string(90, 'f'));
  t.platform.clipboard.set_text("text");
  t.platform.clipboard.set_format_names(names);
  const CapturedClipContext context = capture_clip_context(t.platform.clipboard, t.platform.windows);
  ASSERT_TRUE(context.clipboard_formats.has_value());
  EXPECT_LE(context.clipboard_formats->size(), 16u * 1024);
  const Json list = Json::parse(*context.clipboard_formats);
  ASSERT_GT(list.size(), 100u);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], names[i]);
}

// The watch tells the main window of copies while the page keeps asking, one notice per copy,
// each naming its own sequence; a burst of changes closer than the settle time is one copy.
TEST(ClipboardWatch, TellsTheMainWindowOfEachCopy) {
  TestApp t;
  add_owners(t);
  ASSERT_TRUE(t.invoke("read_clipboard_snapshot").value().is_null());  // starts the watch
  const auto events = [&] {
    std::vector<Json> out;
    for (const auto& e : t.platform.app.emitted()) {
      if (e.event == kClipboardChangedEvent && e.window_label == platform::kMainWindow) {
        out.push_back(Json::parse(e.payload_json));
      }
    }
    return out;
  };
  const auto wait_for_events = [&](std::size_t n) {
    for (int i = 0; i < 2000 && events().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return events().size();
  };
  copy(t, "one", kEditor);
  ASSERT_EQ(wait_for_events(1), 1u);
  copy(t, "passing", kBrowser);
  copy(t, "two", kBrowser);
  ASSERT_EQ(wait_for_events(2), 2u);
  copy(t, "three", kEditor);
  ASSERT_EQ(wait_for_events(3), 3u);
  const auto told = events();
  EXPECT_EQ(told[0]["text"], "one");
  EXPECT_EQ(told[1]["text"], "two") << "the copy replaced within the settle time is not read";
  EXPECT_EQ(told[2]["text"], "three");
  for (const Json& notice : told) {
    EXPECT_TRUE(t.invoke("save_clipboard_snapshot", {{"sequence", notice["sequence"]}}).ok());
  }
  const Json all = t.invoke("get_all_files").value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["window_title"], "notes.txt - Editor");
  EXPECT_EQ(all[1]["window_title"], "A page - Browser");
}

}  // namespace
}  // namespace tallowby::library
