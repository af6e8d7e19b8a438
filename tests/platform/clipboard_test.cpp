// The X11 clipboard and window facts for real: xclip on the other side of the selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include "library/clip_context.h"
#include "platform/linux/linux_clipboard.h"
#include "platform/linux_session.h"

// Xlib last: its macros (Status, None, Bool) would clash with the program's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tallowby::testing {
namespace {

using support::Json;

std::string xclip_output() { return run_and_read({"xclip", "-selection", "clipboard", "-o"}); }

ChildProcess xclip_input(const std::string& text) {
  return ChildProcess({"xclip", "-selection", "clipboard", "-i", "-quiet"}, text);
}

std::string large_text() {
  std::string text;
  while (text.size() < (1u << 20)) text += "line " + std::to_string(text.size()) + " \xC3\xA9t\xC3\xA9\n";
  text.resize(1u << 20);
  return "x" + text.substr(1, text.size() - 2) + "y";  // no white space at the ends
}

// Each test on an X server of its own: the tests of other binaries may run at the same time.
class LinuxClipboard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ready()) << "no private X server"; }
  PrivateDisplay display;
};
using LinuxWindows = LinuxClipboard;

TEST_F(LinuxClipboard, TextSetByAnotherClientIsWhatTheReadAnswers) {
  LinuxApp t;
  auto xclip = xclip_input("  from another client \n");
  Json answer;
  EXPECT_TRUE(eventually([&] {
    answer = t.invoke("read_clipboard_text").value();
    return answer == "from another client";
  })) << answer.dump();

  auto saved = t.invoke("save_clipboard_text", Json{{"text", answer}});
  ASSERT_TRUE(saved.ok()) << saved.error().dump();
  EXPECT_EQ(saved.value()["source_app"], "xclip");
  EXPECT_EQ(saved.value()["clipboard_formats"], "[\"TARGETS\",\"UTF8_STRING\"]");
  EXPECT_EQ(t.invoke("search", Json{{"query", "another"}}).value().size(), 1u);
}

TEST_F(LinuxClipboard, WrittenTextIsWhatOtherClientsRead) {
  LinuxApp t;
  ASSERT_TRUE(t.invoke("write_clipboard_text", Json{{"text", "  written by us \t"}}).ok());
  EXPECT_EQ(xclip_output(), "written by us");
  // Our own content is read back without a round trip through the server.
  EXPECT_EQ(t.invoke("read_clipboard_text").value(), "written by us");
  EXPECT_NE(t.facilities.bundle().clipboard.sequence_number(), 0u);
}

TEST_F(LinuxClipboard, LargeTextRoundTripsBothWays) {
  LinuxApp t;
  const std::string text = large_text();
  platform::Clipboard& clipboard = t.facilities.bundle().clipboard;

  ASSERT_TRUE(clipboard.write_text(text).ok());
  EXPECT_EQ(xclip_output(), text);

  auto xclip = xclip_input(text);
  std::string read;
  EXPECT_TRUE(eventually([&] {
    auto got = clipboard.read_text();
    read = got ? *got : "";
    return read == text;
  })) << "read " << read.size() << " bytes";
}

TEST_F(LinuxClipboard, SequenceNumberFollowsOwnerChanges) {
  LinuxApp t;
  platform::Clipboard& clipboard = t.facilities.bundle().clipboard;
  auto first = clipboard.write_text("first");
  ASSERT_TRUE(first.ok()) << first.error();
  const std::uint32_t ours = clipboard.sequence_number();
  auto xclip = xclip_input("second");
  EXPECT_TRUE(eventually([&] { return clipboard.sequence_number() != ours && clipboard.sequence_number() != 0; }));
}

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// A browser-like owner (a second clipboard of our own, so the bytes cross the server) offers
// text/html and its source-URL target; the HTML block is made from them and parsed as usual.
TEST_F(LinuxClipboard, HtmlFormatBlockFromABrowserLikeOwner) {
  platform::linux_os::LinuxClipboard browser;
  platform::linux_os::LinuxClipboard reader;
  platform::ClipboardBackup offered;
  offered.formats = {
      {"UTF8_STRING", "Caf\xC3\xA9 news"},
      {"text/html", "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><b>Caf\xC3\xA9</b> news"},
      {"text/x-moz-url-priv", utf16le("https://news.example/story?id=7\nStory title")},
  };
  auto restored = browser.restore(offered);
  ASSERT_TRUE(restored.ok()) << restored.error();

  std::optional<platform::ClipboardFormats> formats;
  ASSERT_TRUE(eventually([&] {
    formats = reader.read_formats();
    return formats && formats->html_format;
  }));
  EXPECT_EQ(formats->names, (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/html",
                                                      "text/x-moz-url-priv"}));
  library::CfHtml html = library::parse_cf_html(*formats->html_format);
  EXPECT_EQ(html.source_url, "https://news.example/story?id=7");
  EXPECT_EQ(html.html_fragment, "<b>Caf\xC3\xA9</b> news");
  EXPECT_EQ(reader.read_text().value(), "Caf\xC3\xA9 news");

  // A backup holds every content format, ready to be put back.
  auto backup = reader.backup();
  ASSERT_TRUE(backup.ok());
  ASSERT_EQ(backup->formats.size(), 3u);
  EXPECT_EQ(backup->formats[2].name, "text/x-moz-url-priv");
  EXPECT_EQ(backup->formats[2].bytes, offered.formats[2].bytes);
}

// An untitled window of this process owns the clipboard; a titled visible one stands beside it.
TEST_F(LinuxWindows, UntitledOwnerResolvesToItsProcessTitledWindow) {
  LinuxApp t;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const long pid = static_cast<long>(::getpid());
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  const Window owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Window titled = XCreateSimpleWindow(d, root, 10, 10, 200, 100, 0, 0, 0);
  for (Window w : {owner, titled}) {
    XChangeProperty(d, w, wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  XStoreName(d, titled, "Titled test window");
  XMapWindow(d, titled);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), owner, CurrentTime);
  XSync(d, False);

  platform::Platform& p = t.facilities.bundle();
  ASSERT_TRUE(eventually([&] { return p.clipboard.owner_window() == owner && p.windows.is_window_visible(titled); }));
  // This test's connection does not answer for the selection, so the formats stay unknown.
  library::CapturedClipContext context = library::capture_clip_context(p.clipboard, p.windows);
  EXPECT_EQ(context.window_title, "Titled test window");
  EXPECT_EQ(context.source_app, "tallowby_platform_tests");
  EXPECT_EQ(p.windows.window_title(owner), std::nullopt);

  XCloseDisplay(d);
}

}  // namespace
}  // namespace tallowby::testing
