// The HTML format reader and the source-context capture against fake window facts and clipboard.
#include <gtest/gtest.h>

#include <cstdio>

#include "library/clips/clip_context.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_windows.h"

namespace tallowby::library {
namespace {

using std::nullopt;
using std::optional;
using std::string;
using namespace std::string_literals;

// A header block with offsets that point at `fragment` inside the data.
string cf_html_with_offsets(const string& fragment, const string& before = "<html><body>", const string& after = "</body></html>") {
  // Fixed-width numbers, so the header's length does not depend on them.
  const char* head_template = "Version:0.9\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n";
  // Formats the header with zero offsets first, only to learn its length. Because every number is
  // ten digits wide, the real offsets give the same length.
  char head[128];
  const auto head_size = static_cast<std::size_t>(std::snprintf(head, sizeof head, head_template, std::size_t{0}, std::size_t{0}));
  // Offsets count bytes from the start of the data. With the default before text the header is 63
  // bytes and "<html><body>" adds 12, so start is 75.
  const std::size_t start = head_size + before.size();
  const std::size_t end = start + fragment.size();
  // Rewrites the header with the real offsets. Its length is unchanged, so start and end still
  // point at the fragment.
  std::snprintf(head, sizeof head, head_template, start, end);
  return string(head) + before + fragment + after;
}

// Both readers take the first line whose key matches in any case, trim the spaces around key and
// value, and look past the header block. The number reader also accepts a plus sign and leading
// zeros. It refuses a minus, letters, inner spaces, a lone plus and anything above the largest
// 64-bit unsigned value.
TEST(CfHtml, HeaderValueAndNumber) {
  struct Row {
    const char* name;
    string text;
    const char* key;
    optional<string> value;
    optional<std::uint64_t> number;
  };
  const Row rows[] = {
      {"plain", "StartFragment:42\r\n", "StartFragment", "42", 42},
      {"key in any case", "startfragment:7\n", "StartFragment", "7", 7},
      {"spaces around key and value", "  StartFragment  :   19  \r\n", "StartFragment", "19", 19},
      {"plus and leading zeros", "StartFragment:+000123\r\n", "StartFragment", "+000123", 123},
      {"minus sign", "StartFragment:-5\r\n", "StartFragment", "-5", nullopt},
      {"letter among digits", "StartFragment:12a4\r\n", "StartFragment", "12a4", nullopt},
      {"inner space", "StartFragment:1 2\r\n", "StartFragment", "1 2", nullopt},
      {"only a plus", "StartFragment:+\r\n", "StartFragment", "+", nullopt},
      {"overflow", "StartFragment:18446744073709551616\r\n", "StartFragment", "18446744073709551616", nullopt},
      {"largest", "StartFragment:18446744073709551615\r\n", "StartFragment", "18446744073709551615",
       18446744073709551615ull},
      {"empty value is absent", "StartFragment:   \r\n", "StartFragment", nullopt, nullopt},
      {"first matching line decides", "StartFragment:\r\nStartFragment:9\r\n", "StartFragment", nullopt, nullopt},
      {"line without colon skipped", "garbage\nSourceURL:https://a.example/x?y=1\n", "SourceURL",
       "https://a.example/x?y=1", nullopt},
      {"value keeps later colons", "SourceURL: https://a.example:8080/p \r\n", "SourceURL",
       "https://a.example:8080/p", nullopt},
      {"found below the header block", "<html>\nSourceURL:late\n", "SourceURL", "late", nullopt},
      {"missing", "Version:0.9\r\n", "SourceURL", nullopt, nullopt},
      {"last line without line feed", "Version:0.9\r\nEndFragment:88", "EndFragment", "88", 88},
      {"value ends at a NUL", "EndFragment:12\0 34\r\n"s, "EndFragment", "12", 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cf_html_header_value(row.text, row.key), row.value);
    // The number is read from the same value, so an absent value always means an absent number.
    EXPECT_EQ(cf_html_header_number(row.text, row.key), row.number);
  }
}

TEST(CfHtml, ParsesTitleUrlAndFragment) {
  const string offsets = cf_html_with_offsets("<b>bold</b>", "<html><head><title>Page</title></head><body>");
  struct Row {
    const char* name;
    string data;
    // Expected fields in order: source URL, page title, HTML fragment.
    CfHtml expected;
  };
  // Valid offsets name the fragment. Offsets that are zero, past the data or negative fall back to
  // the case-sensitive comment markers, whose content is trimmed and counts only when not empty.
  // The title comes from a title tag in any case, attributes allowed, with each tab and line-break
  // character turned into a space and the ends trimmed. The source URL line is searched for
  // neither title nor markers.
  const Row rows[] = {
      {"offsets give the fragment", offsets, {nullopt, "Page", "<b>bold</b>"}},
      {"source URL header",
       "Version:0.9\r\nSourceURL:https://example.com/a\r\n<!--StartFragment-->x<!--EndFragment-->",
       {"https://example.com/a", nullopt, "x"}},
      {"zero offsets take the markers",
       "StartFragment:0\r\nEndFragment:0\r\n<html><!--StartFragment--> frag <!--EndFragment--></html>",
       {nullopt, nullopt, "frag"}},
      {"end beyond the data takes the markers",
       "StartFragment:10\r\nEndFragment:9999\r\n<!--StartFragment-->m<!--EndFragment-->", {nullopt, nullopt, "m"}},
      {"offset with a minus takes the markers",
       "StartFragment:-1\r\nEndFragment:20\r\n<!--StartFragment-->n<!--EndFragment-->", {nullopt, nullopt, "n"}},
      {"no headers and no markers", "<html><body>plain</body></html>", {nullopt, nullopt, nullopt}},
      {"start marker without end", "<!--StartFragment-->open", {nullopt, nullopt, nullopt}},
      {"markers are case-sensitive", "<!--startfragment-->a<!--endfragment-->", {nullopt, nullopt, nullopt}},
      {"title with line breaks and tabs", "<title>\tOne\r\nTwo\tThree </title>", {nullopt, "One  Two Three", nullopt}},
      {"title in capitals", "<TITLE>Loud</TITLE>", {nullopt, "Loud", nullopt}},
      {"title with attributes", "<title lang=\"en\">Attr</title>", {nullopt, "Attr", nullopt}},
      {"empty title is absent", "<title>  </title>", {nullopt, nullopt, nullopt}},
      {"title without close", "<title>Never closed", {nullopt, nullopt, nullopt}},
      // A capital dotted I grows in lower case; positions must stay those of the text searched.
      {"title after a dotted capital I", "\xC4\xB0\xC4\xB0\xC4\xB0<title>After</title>", {nullopt, "After", nullopt}},
      // The block is read as received: a NUL inside it cuts nothing off.
      {"a NUL inside the data cuts nothing",
       "SourceURL:u\r\n<title>T</title>\0<!--StartFragment-->kept<!--EndFragment-->"s,
       {"u", "T", "kept"}},
      {"a NUL in the source URL ends only the URL",
       "Version:0.9\r\nSourceURL:https://a.example/p\0junk\r\n<title>T</title><!--StartFragment-->f<!--EndFragment-->"s,
       {"https://a.example/p", "T", "f"}},
      {"a start marker in the source URL is no fragment",
       "Version:0.9\r\nSourceURL:https://a.example/<!--StartFragment-->\r\n<html><body>"
       "<!--StartFragment--><!--EndFragment--></body></html>",
       {"https://a.example/<!--StartFragment-->", nullopt, nullopt}},
      {"a title in the source URL is not the page's",
       "SourceURL:https://a.example/<title>url</title>\r\n<html><title>Page</title></html>",
       {"https://a.example/<title>url</title>", "Page", nullopt}},
      {"invalid UTF-8 replaced", "<title>a\xFF" "b</title>", {nullopt, "a\xEF\xBF\xBD" "b", nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // CfHtml is compared as a whole, so each row fixes all three fields at once.
    EXPECT_EQ(parse_cf_html(row.data), row.expected);
  }
}

// One office suite ends its HTML with a NUL, which then lies inside the fragment the offsets name.
TEST(CfHtml, OffsetsPastATrailingNulStillGiveTheFragment) {
  // The fragment passed in ends with a NUL, so the end offset lies just past it. The reader drops
  // that NUL from the fragment it returns.
  const string data = cf_html_with_offsets("<table><tr><td>cell</td></tr></table>\0"s);
  EXPECT_EQ(parse_cf_html(data).html_fragment, "<table><tr><td>cell</td></tr></table>");
  // Past the data's end the offsets are still refused.
  EXPECT_EQ(parse_cf_html(data.substr(0, data.size() - 1 - "</body></html>"s.size())).html_fragment, nullopt);
}

TEST(CfHtml, FragmentOffsetsAreBytesOfTheData) {
  // Multi-byte text before the fragment: the offsets count bytes, not characters.
  const string data = cf_html_with_offsets("caf\xC3\xA9", "<p>\xE2\x82\xAC\xE2\x82\xAC</p>");
  EXPECT_EQ(parse_cf_html(data).html_fragment, "caf\xC3\xA9");
  // Offsets written with a plus sign and leading zeros read as their numbers.
  string plus = data;
  const auto at = plus.find("StartFragment:");
  // The first byte after the 14-character key is the leading zero of a ten-digit offset. Swapping
  // it for '+' keeps the header's length and every offset in place.
  plus.replace(at + 14, 1, "+");
  EXPECT_EQ(parse_cf_html(plus).html_fragment, "caf\xC3\xA9");
}

// Leading and trailing white space and NULs are trimmed, while inner NULs stay. Input with nothing
// else, the empty string included, gives nullopt.
TEST(CleanCapturedText, TrimsWhiteSpaceAndNuls) {
  struct Row {
    string in;
    optional<string> out;
  };
  const Row rows[] = {
      {"  a b  ", "a b"},
      {"\0 x \0"s, "x"},
      {" \0\0 inner\0text \0"s, "inner\0text"s},
      {"\xC2\xA0\xE3\x80\x80", nullopt},
      {"\0\0"s, nullopt},
      {"", nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(clean_captured_text(row.in), row.out);
  }
}

// A fresh fake clipboard and window list for each test. Windows are written as handle, title,
// process, thread and whether shown.
class CaptureTest : public ::testing::Test {
 protected:
  platform::fake::FakeClipboard clipboard;
  platform::fake::FakeWindows windows;
};

TEST_F(CaptureTest, UntitledOwnerResolvesToTitledWindowOnItsThread) {
  // The owner is hidden and untitled, so its own title cannot serve. The search moves to its
  // thread 100, where only window 4 is both shown and titled.
  windows.add_window({1, nullopt, 10, 100, false});          // the owner: hidden, untitled
  windows.add_window({2, "Other thread", 10, 200, true});
  windows.add_window({3, "Hidden titled", 10, 100, false});
  windows.add_window({4, "Main window", 10, 100, true});
  windows.add_window({5, "Foreground", 20, 300, true});
  windows.set_process_image_name(10, "editor.exe");
  windows.set_process_image_name(20, "other.exe");
  // Window 5 in front belongs to another process and is not used, since the owner is known.
  windows.set_foreground(5);
  clipboard.set_text("copied");
  clipboard.set_owner_window(1);

  CapturedClipContext c = capture_clip_context(clipboard, windows);
  EXPECT_EQ(c.source_app, "editor.exe");
  EXPECT_EQ(c.window_title, "Main window");
  // Formats come back as a JSON array of names; the fake offers only the text format here.
  EXPECT_EQ(c.clipboard_formats, "[\"CF_UNICODETEXT\"]");

  // Without a window on the owner's thread, the first titled visible window of the process.
  windows.add_window({4, "Main window", 10, 999, true});
  EXPECT_EQ(capture_clip_context(clipboard, windows).window_title, "Other thread");
  // Without thread ids (as on X11), the first titled visible window of the process.
  windows.add_window({1, nullopt, 10, nullopt, false});
  EXPECT_EQ(capture_clip_context(clipboard, windows).window_title, "Other thread");
}

TEST_F(CaptureTest, ForegroundOnlyWhenNothingIsKnown) {
  windows.add_window({5, " Inbox ", 20, 1, true});
  windows.set_process_image_name(20, "mail.exe");
  windows.set_foreground(5);

  clipboard.set_owner_window(nullopt);
  // With no owner, the foreground window supplies both the application and the title, trimmed of
  // its spaces.
  CapturedClipContext none = capture_clip_context(clipboard, windows);
  EXPECT_EQ(none.source_app, "mail.exe");
  EXPECT_EQ(none.window_title, "Inbox");

  // An owner with an application but no title anywhere keeps the title absent.
  windows.add_window({7, nullopt, 30, 1, false});
  windows.set_process_image_name(30, "tool.exe");
  clipboard.set_owner_window(7);
  // Process 30 has no shown titled window. Because the owner is known, the foreground window is
  // not consulted.
  CapturedClipContext owned = capture_clip_context(clipboard, windows);
  EXPECT_EQ(owned.source_app, "tool.exe");
  EXPECT_EQ(owned.window_title, nullopt);

  // ... unless the HTML data has a page title.
  clipboard.set_html_format("<title>From the page</title>");
  CapturedClipContext html = capture_clip_context(clipboard, windows);
  // The HTML title fills the absent window title and is also kept as the page title.
  EXPECT_EQ(html.window_title, "From the page");
  EXPECT_EQ(html.page_title, "From the page");
}

// The shapes of owner the desktop's programs give, each with the source the user copied from.
TEST(CaptureOwnerShapes, EachNamesTheWindowTheCopyWasMadeIn) {
  // Process ids. kGone is given no image name, matching the rows where the owner's process has
  // ended, and kOwn is marked as this program's own below.
  constexpr std::uint32_t kEditor = 10, kTerminal = 20, kOwn = 30, kGone = 40, kBrowser = 50;
  struct Row {
    const char* name;
    std::vector<platform::fake::ScriptedWindow> windows;  // beside the editor's and the terminal's
    optional<platform::WindowHandle> owner;
    optional<platform::WindowHandle> foreground;
    optional<string> source_app;
    optional<string> window_title;
  };
  // The rows cover an owner never shown (its name ignored, its process's shown window used when
  // there is one), a shown owner, an owner whose process is gone (the window in front decides),
  // and no owner. A window in front that belongs to this program yields no source at all.
  const Row rows[] = {
      // The helper window a toolkit owns the selection with is never shown; its name is no title.
      {"unmapped named owner, titled window of its process",
       {{100, "Qt Selection Owner for editor", kEditor, nullopt, false}}, 100, 2, "editor", "notes.txt - Editor"},
      {"unmapped named owner, no shown window of its process",
       {{100, "Chromium clipboard", kBrowser, nullopt, false}}, 100, 2, "chromium", nullopt},
      {"shown titled owner keeps its own title", {{100, "Owner itself", kEditor, nullopt, true}}, 100, 2, "editor",
       "Owner itself"},
      // The owner's process has ended (a command-line copy): the terminal in front is the source.
      {"owner without a process, another program in front", {{100, nullopt, kGone, nullopt, false}}, 100, 2,
       "xterm", "~ - Terminal"},
      {"owner without a process, the program's own window in front",
       {{100, nullopt, kGone, nullopt, false}, {3, "Tallowby", kOwn, nullopt, true}}, 100, 3, nullopt, nullopt},
      {"no owner, the program's own window in front", {{3, "Tallowby", kOwn, nullopt, true}}, nullopt, 3, nullopt,
       nullopt},
      {"no owner, another program in front", {}, nullopt, 2, "xterm", "~ - Terminal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::fake::FakeClipboard clipboard;
    platform::fake::FakeWindows windows;
    // Marks kOwn as this program, so its window in front is never taken as the source.
    windows.set_own_process_id(kOwn);
    windows.add_window({1, "notes.txt - Editor", kEditor, nullopt, true});
    windows.add_window({2, "~ - Terminal", kTerminal, nullopt, true});
    windows.set_process_image_name(kEditor, "editor");
    windows.set_process_image_name(kTerminal, "xterm");
    windows.set_process_image_name(kOwn, "tallowby");
    windows.set_process_image_name(kBrowser, "chromium");
    for (const auto& w : row.windows) windows.add_window(w);
    clipboard.set_text("copied");
    clipboard.set_owner_window(row.owner);
    // The foreground decides only when the owner gives no usable process; in the first three rows
    // window 2 in front is ignored.
    windows.set_foreground(row.foreground);

    const CapturedClipContext c = capture_clip_context(clipboard, windows);
    EXPECT_EQ(c.source_app, row.source_app);
    EXPECT_EQ(c.window_title, row.window_title);
  }
}

TEST_F(CaptureTest, ClipboardFormatsAndHtml) {
  clipboard.set_text("x");
  // All three names are reported, in the order the clipboard lists them.
  clipboard.set_format_names({"CF_UNICODETEXT", "HTML Format", "format:49999"});
  clipboard.set_html_format(
      "Version:0.9\r\nSourceURL:https://news.example/story\r\n<html><title>Story</title>"
      "<!--StartFragment--><p>x</p><!--EndFragment--></html>");
  // The HTML data fills the source URL, page title and fragment.
  CapturedClipContext c = capture_clip_context(clipboard, windows);
  EXPECT_EQ(c.clipboard_formats, "[\"CF_UNICODETEXT\",\"HTML Format\",\"format:49999\"]");
  EXPECT_EQ(c.source_url, "https://news.example/story");
  EXPECT_EQ(c.page_title, "Story");
  EXPECT_EQ(c.html_fragment, "<p>x</p>");
  EXPECT_EQ(c.window_title, "Story");  // no window at all: the page title stands in

  clipboard.set_text(std::nullopt);  // an opened, empty clipboard
  // An opened clipboard with no formats reports an empty array, not an absent value.
  EXPECT_EQ(capture_clip_context(clipboard, windows).clipboard_formats, "[]");

  clipboard.fail_open(true);
  CapturedClipContext closed = capture_clip_context(clipboard, windows);
  // When the clipboard cannot be opened nothing is read from it: the formats and all three HTML
  // fields stay absent.
  EXPECT_EQ(closed.clipboard_formats, nullopt);
  EXPECT_EQ(closed.source_url, nullopt);
  EXPECT_EQ(closed.page_title, nullopt);
  EXPECT_EQ(closed.html_fragment, nullopt);
}

}  // namespace
}  // namespace tallowby::library
