// The X11 clipboard and window facts for real: xclip on the other side of the selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "library/clips/clip_context.h"
#include "library/clips/clipboard_snapshots.h"
#include "platform/linux/clipboard_keeper.h"
#include "platform/linux/linux_clipboard.h"
#include "platform/linux/x_clipboard_thread.h"
#include "platform/linux_session.h"
#include "platform/x_selection_peers.h"

// Xlib last: its macros (Status, None, Bool) would clash with the program's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tallowby::testing {
namespace {

using support::Json;

// Bounded: an owner left stuck by a reader would otherwise hang the test instead of failing it.
std::string xclip_output() { return run_and_read({"timeout", "20", "xclip", "-selection", "clipboard", "-o"}); }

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
  EXPECT_EQ(formats->names, (std::vector<std::string>{"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/html",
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

bool lists_target(platform::Clipboard& clipboard, const std::string& target) {
  auto formats = clipboard.read_formats();
  return formats && std::find(formats->names.begin(), formats->names.end(), target) != formats->names.end();
}

// Content that was there before the clipboard thread started has a sequence at once: from an
// owner that answers TIMESTAMP the time it took the selection, as other clients count it, else
// one of our own; an empty clipboard has one too.
TEST_F(LinuxClipboard, ContentFromBeforeTheStartHasANonZeroSequence) {
  EXPECT_NE(platform::linux_os::LinuxClipboard().sequence_number(), 0u) << "empty clipboard";

  platform::linux_os::LinuxClipboard owner;
  ASSERT_TRUE(owner.write_text("owned before").ok());
  EXPECT_EQ(platform::linux_os::LinuxClipboard().sequence_number(), owner.sequence_number());

  auto xclip = xclip_input("from xclip");
  ASSERT_TRUE(eventually([&] { return owner.owner_window() && xclip_output() == "from xclip"; }));
  platform::linux_os::LinuxClipboard fresh;
  const std::uint32_t first = fresh.sequence_number();
  EXPECT_NE(first, 0u);
  std::uint32_t text_as_number = 0;
  std::memcpy(&text_as_number, "from", 4);
  EXPECT_NE(first, text_as_number) << "the owner's text taken for the time it took the selection";
  EXPECT_EQ(fresh.sequence_number(), first) << "a sequence that moves by itself reads as a new copy";
}

// Only targets the owner lists are asked for, and text that is not valid UTF-8 is no text. Owners
// of one target are xclip, which answers every target with its bytes.
TEST_F(LinuxClipboard, TextIsReadOnlyFromListedTextTargets) {
  struct Case {
    const char* what;
    std::vector<PeerTarget> targets;
    std::optional<std::string> text;
  };
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::vector<Case> cases = {
      {"image only", {{"image/png", png}}, std::nullopt},
      {"invalid UTF-8", {{"UTF8_STRING", "caf\xC3 au \xFF lait"}}, std::nullopt},
      {"text beside HTML", {{"text/html", "<b>Bold</b> words"}, {"UTF8_STRING", " Bold words "}}, "Bold words"},
      {"plain UTF-8 target", {{"text/plain;charset=utf-8", "caf\xC3\xA9"}}, "caf\xC3\xA9"},
      {"Latin-1 only", {{"STRING", "caf\xE9"}}, "caf\xC3\xA9"},
      {"plain text, no charset", {{"text/plain", "caf\xC3\xA9 cr\xC3\xA8me"}}, "caf\xC3\xA9 cr\xC3\xA8me"},
      {"plain text, not UTF-8", {{"text/plain", "caf\xE9"}}, std::nullopt},
      {"plain text after a refused STRING", {{"STRING", std::nullopt}, {"text/plain", "second"}}, "second"},
      {"listed but refused", {{"UTF8_STRING", std::nullopt}, {"STRING", "fallback"}}, "fallback"},
  };
  LinuxApp t;
  platform::Clipboard& clipboard = t.facilities.bundle().clipboard;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SelectionPeer> peer;
    std::optional<ChildProcess> xclip;
    if (c.targets.size() == 1) {
      xclip.emplace(std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", c.targets[0].name, "-i",
                                             "-quiet"},
                    *c.targets[0].bytes);
    } else {
      peer = SelectionPeer::owner(c.targets);
      ASSERT_NE(peer, nullptr);
    }
    ASSERT_TRUE(eventually([&] { return lists_target(clipboard, c.targets.back().name); }));
    const Json answer = t.invoke("read_clipboard_text").value();
    if (c.text) {
      EXPECT_EQ(answer, *c.text);
    } else {
      EXPECT_TRUE(answer.is_null()) << answer.dump();
      EXPECT_FALSE(clipboard.read_text().ok());
    }
  }
}

std::string xclip_output_of(const std::string& target) {
  return run_and_read({"timeout", "20", "xclip", "-selection", "clipboard", "-t", target, "-o"});
}

// Text of `size` bytes, no white space at the ends, large enough that xclip hands it by INCR.
std::string text_of_size(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "copy " + std::to_string(text.size()) + " \xC3\xA9\n";
  text.resize(size - 1);
  return text + "z";
}

// Every read ends, in bytes and in time, and leaves its owner free for the next reader. The
// program's clipboard starts with each owner already there, as at a start with a copy pending: a
// large xclip copy (text or image) still pastes whole for another program afterwards; an owner
// that never stops sending reads as an unreadable clipboard and is sent no more requests; one that
// never answers its HTML gives its text and a clip without a fragment, and the window answers
// other commands while the save waits.
TEST_F(LinuxClipboard, ReadsEndAndLeaveTheOwnerServingTheNextReader) {
  struct Case {
    const char* what;
    std::string xclip_target;  // an xclip copy of `xclip_bytes` to this target, else a peer
    std::string xclip_bytes;
    std::vector<PeerTarget> peer;
    std::optional<std::string> text;
  };
  std::string image(11u << 20, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7919) >> 5);
  const std::string large = text_of_size(3'300'000);
  const std::vector<Case> cases = {
      {"large xclip text", "UTF8_STRING", large, {}, large},
      {"large xclip image", "image/png", image, {}, std::nullopt},
      {"endless owner", "", "", {{"UTF8_STRING", std::nullopt, PeerAnswer::endless}}, std::nullopt},
      {"html never answered",
       "",
       "",
       {{"UTF8_STRING", "words beside html"}, {"text/html", std::nullopt, PeerAnswer::never}},
       "words beside html"},
  };
  XInitThreads();  // before the peers' connections, as the program's own do
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ChildProcess> xclip;
    std::unique_ptr<SelectionPeer> peer;
    if (!c.xclip_target.empty()) {
      xclip.emplace(std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", c.xclip_target, "-i", "-quiet"},
                    c.xclip_bytes);
      ASSERT_TRUE(eventually([&] { return !xclip_output_of("TARGETS").empty(); }));
    } else {
      peer = SelectionPeer::owner(c.peer);
      ASSERT_NE(peer, nullptr);
    }
    LinuxApp t;
    platform::Clipboard& clipboard = t.facilities.bundle().clipboard;
    EXPECT_NE(clipboard.sequence_number(), 0u);

    const Json answer = t.invoke("read_clipboard_text").value();
    if (!c.text) {
      EXPECT_TRUE(answer.is_null()) << answer.dump().substr(0, 80);
    } else {
      EXPECT_EQ(answer, *c.text);
      // The save answers later than a command sent after it: it waits off the main thread.
      std::optional<CommandReply> saved;
      std::optional<CommandReply> other;
      dispatch_command(t.app, CommandRequest{"save_clipboard_text", Json{{"text", answer}}, "main"},
                       [&](CommandReply r) { t.host.post_to_main([&, r = std::move(r)]() mutable { saved = std::move(r); }); });
      dispatch_command(t.app, CommandRequest{"get_data_location", Json::object(), "main"},
                       [&](CommandReply r) { t.host.post_to_main([&, r = std::move(r)]() mutable { other = std::move(r); }); });
      ASSERT_TRUE(t.host.drain_until([&] { return saved || other; }, std::chrono::seconds(60)));
      if (!c.peer.empty()) {
        EXPECT_FALSE(saved) << "the save held the main thread";
      }
      ASSERT_TRUE(t.host.drain_until([&] { return saved && other; }, std::chrono::seconds(60)));
      ASSERT_TRUE(saved->ok()) << saved->error().dump();
      EXPECT_TRUE(saved->value()["html_fragment"].is_null());
    }

    // The next reader: another program for xclip, this one again for a peer.
    if (xclip) {
      EXPECT_TRUE(xclip_output_of(c.xclip_target) == c.xclip_bytes) << "another program pastes a cut copy";
    } else {
      ASSERT_TRUE(lists_target(clipboard, c.peer.back().name));
      const int pieces = peer->pieces();
      ASSERT_TRUE(lists_target(clipboard, c.peer.back().name));
      EXPECT_EQ(peer->pieces(), pieces) << "a transfer the read gave up is still being taken";
      if (c.text) {
        EXPECT_EQ(clipboard.read_text().value(), *c.text);
      }
    }
  }
}

// A write does not wait for a read that waits on a slow owner: the window writes the clipboard
// on the main thread, and must not freeze for an owner that is slow to answer someone else. The
// owner here answers the HTML only once the write is done; a write that waited for the read would
// find it given up, without the HTML.
TEST_F(LinuxClipboard, AWriteGoesAheadOfAReadWaitingOnItsOwner) {
  platform::linux_os::LinuxClipboard clipboard;
  ASSERT_NE(clipboard.sequence_number(), 0u);
  auto peer = SelectionPeer::owner({{"UTF8_STRING", "text"}, {"text/html", "<b>late</b>", PeerAnswer::held}});
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(eventually([&] { return clipboard.read_text().ok(); }));
  auto read = std::async(std::launch::async, [&] { return clipboard.read_formats(); });
  ASSERT_TRUE(eventually([&] { return peer->unanswered() == 1; }));
  ASSERT_TRUE(clipboard.write_text("written meanwhile").ok());
  peer->release();
  auto formats = read.get();
  ASSERT_TRUE(formats.has_value());
  EXPECT_TRUE(formats->html_format.has_value()) << "the write waited for the read to give up";
  EXPECT_EQ(xclip_output(), "written meanwhile");
}

// A read refused for its size still takes xclip's transfer to its end, so the copy pastes whole
// elsewhere afterwards.
TEST_F(LinuxClipboard, AReadPastItsBoundLeavesTheOwnerWhole) {
  const std::string large = text_of_size(3'300'000);
  auto xclip = xclip_input(large);
  ASSERT_TRUE(eventually([&] { return !xclip_output_of("TARGETS").empty(); }));
  auto reader = platform::linux_os::XClipboardThread::start();
  ASSERT_NE(reader, nullptr);
  for (std::size_t limit : {std::size_t{1} << 20, large.size() - 1}) {
    SCOPED_TRACE(limit);
    EXPECT_FALSE(reader->convert("UTF8_STRING", limit).ok());
    EXPECT_TRUE(xclip_output() == large) << "another program pastes a cut copy";
  }
  auto whole = reader->convert("UTF8_STRING", large.size());
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_TRUE(whole->bytes == large);
}

// Copies 0.3 s apart, each from an owner with a page of its own: every one reaches the main
// window as a change notice, in order, and is saved with its own page title.
TEST_F(LinuxClipboard, CopiesAtAHumanPaceEachReachTheNoticeWithTheirOwnContext) {
  LinuxApp t;
  ASSERT_TRUE(t.invoke("read_clipboard_snapshot").ok());  // the page asks: the watch starts
  constexpr int kCopies = 8;
  std::vector<std::unique_ptr<SelectionPeer>> owners;
  for (int i = 0; i < kCopies; ++i) {
    const std::string n = std::to_string(i);
    owners.push_back(
        SelectionPeer::owner({{"UTF8_STRING", "copy " + n},
                              {"text/html", "<html><title>page " + n + "</title><b>copy " + n + "</b></html>"}}));
    ASSERT_NE(owners.back(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::vector<Json> told;
  ASSERT_TRUE(eventually([&] {
    told.clear();
    for (const auto& e : t.host.emitted()) {
      if (e.event == "tallowby:clipboard-changed") told.push_back(Json::parse(e.payload_json));
    }
    return told.size() >= static_cast<std::size_t>(kCopies);
  })) << told.size()
      << " of " << kCopies;
  ASSERT_EQ(told.size(), static_cast<std::size_t>(kCopies));
  for (int i = 0; i < kCopies; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(told[i]["text"], "copy " + std::to_string(i));
    auto saved = t.invoke("save_clipboard_snapshot", Json{{"sequence", told[i]["sequence"]}});
    ASSERT_TRUE(saved.ok()) << saved.error().dump();
    EXPECT_EQ(saved.value()["page_title"], "page " + std::to_string(i));
  }
}

// Owners that would exhaust or freeze the reader: repeated and over-long format names, a list of
// a million formats answered while a write from the main thread waits, and a 60 MB text.
TEST_F(LinuxClipboard, HostileOwnersCostBoundedWork) {
  LinuxApp t;
  platform::Clipboard& clipboard = t.facilities.bundle().clipboard;
  platform::Windows& windows = t.facilities.bundle().windows;
  ASSERT_NE(clipboard.sequence_number(), 0u);
  const std::string long_name(60'000, 'n');
  struct Case {
    const char* name;
    std::vector<PeerTarget> targets;
    std::size_t names;  // format names read, TARGETS included
  };
  std::vector<Case> cases;
  cases.push_back(
      {"one long name listed 2,000 times", {{"UTF8_STRING", "text"}, {long_name, "x", PeerAnswer::now, 2000}}, 2});
  std::vector<PeerTarget> many = {{"UTF8_STRING", "text"}};
  for (int i = 0; i < 400; ++i) many.push_back({"format-" + std::to_string(i), "x"});
  cases.push_back({"400 distinct names", many, 256});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = SelectionPeer::owner(c.targets);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(eventually([&] { return clipboard.read_text().ok(); }));
    EXPECT_EQ(*clipboard.read_text(), "text");
    auto formats = clipboard.read_formats();
    ASSERT_TRUE(formats.has_value());
    EXPECT_EQ(formats->names.size(), c.names);
    for (const auto& name : formats->names) EXPECT_LE(name.size(), 256u);
    const auto context = library::capture_clip_context(clipboard, windows);
    ASSERT_TRUE(context.clipboard_formats.has_value());
    EXPECT_LE(context.clipboard_formats->size(), 16u * 1024);
  }

  {
    SCOPED_TRACE("a million formats, answered late");
    auto owner = SelectionPeer::owner({{"UTF8_STRING", "text"}, {"format-x", "x", PeerAnswer::now, 1'000'000}}, true);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(eventually([&] { return clipboard.sequence_number() != 0 && clipboard.owner_window().has_value(); }));
    auto read = std::async(std::launch::async, [&] { return clipboard.read_text(); });
    ASSERT_TRUE(eventually([&] { return owner->unanswered() == 1; }));
    // The write goes ahead of the read that waits on the owner.
    ASSERT_TRUE(clipboard.write_text("written meanwhile").ok());
    EXPECT_NE(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    owner->release();
    auto text = read.get();
    EXPECT_FALSE(text.ok());
    EXPECT_EQ(xclip_output(), "written meanwhile");
  }

  {
    SCOPED_TRACE("a 60 MB text");
    const std::string huge = text_of_size(60'000'000);
    auto xclip = xclip_input(huge);
    ASSERT_TRUE(eventually([&] { return !xclip_output_of("TARGETS").empty(); }));
    auto text = clipboard.read_text(library::kTextClipMaxBytes);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), platform::kClipboardContentTooLarge);
    EXPECT_TRUE(xclip_output() == huge) << "another program pastes a cut copy";
  }
}

// A backup is whole or refused: a listed format the owner will not give, or more bytes in total
// than the bound (each format alone within it, the larger ones arriving in INCR pieces).
TEST_F(LinuxClipboard, BackupIsRefusedWhenAFormatCannotBeKept) {
  platform::linux_os::LinuxClipboard reader;
  {
    auto peer = SelectionPeer::owner({{"UTF8_STRING", "readable"}, {"application/x-unreadable", std::nullopt}});
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(eventually([&] { return lists_target(reader, "application/x-unreadable"); }));
    EXPECT_FALSE(reader.backup().ok());
  }

  platform::linux_os::LinuxClipboard owner;
  const std::string half(platform::kBackupMaxBytes / 2, 'a');
  platform::ClipboardBackup over;
  over.formats = {{"text/x-first", half}, {"text/x-second", half + "b"}};
  ASSERT_TRUE(owner.restore(over).ok());
  EXPECT_FALSE(reader.backup().ok()) << "one byte over the bound";

  over.formats[1].bytes.pop_back();
  ASSERT_TRUE(owner.restore(over).ok());
  auto whole = reader.backup();
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_EQ(whole->formats.size(), 2u);
  EXPECT_EQ(whole->formats[1].bytes.size(), half.size());
}

// A backup of an empty clipboard puts an empty clipboard back, not an owner with no content.
TEST_F(LinuxClipboard, AnEmptyClipboardIsRestoredEmpty) {
  platform::linux_os::LinuxClipboard clipboard;
  auto backup = clipboard.backup();
  ASSERT_TRUE(backup.ok()) << backup.error();
  EXPECT_TRUE(backup->formats.empty());
  ASSERT_TRUE(clipboard.write_text("candidate").ok());
  ASSERT_TRUE(clipboard.owner_window());

  ASSERT_TRUE(clipboard.restore(*backup).ok());
  EXPECT_FALSE(clipboard.owner_window());
  EXPECT_FALSE(clipboard.read_text().ok());
  EXPECT_NE(clipboard.sequence_number(), 0u);
}

// What we own when the program ends outlives it where a clipboard manager runs.
TEST_F(LinuxClipboard, OurContentIsHandedToTheClipboardManagerAtTheEnd) {
  auto manager = SelectionPeer::clipboard_manager();
  ASSERT_NE(manager, nullptr);
  {
    platform::linux_os::LinuxClipboard clipboard;
    ASSERT_TRUE(clipboard.write_text("kept after the end").ok());
  }
  EXPECT_TRUE(eventually([&] { return manager->saves() == 1; }));
  EXPECT_EQ(xclip_output(), "kept after the end");
}

// With no clipboard manager, what we own when we end stays on the clipboard, as written and as
// put back after an insertion: a TEXT target in the encoding its owner gave it, MULTIPLE offered
// and answered; until another program copies something newer.
TEST_F(LinuxClipboard, OurContentOutlivesUsWithoutAClipboardManager) {
  platform::ClipboardBackup backup;
  backup.formats = {{"UTF8_STRING", "put back \xC3\xA9"}, {"TEXT", "put back \xC3\xA9", "UTF8_STRING"},
                    {"text/html", "<i>put back</i>"}};
  const std::string large = text_of_size(3'300'000);
  struct Case {
    const char* what;
    std::function<bool(platform::Clipboard&)> fill;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"written", [](platform::Clipboard& c) { return c.write_text("written \xC3\xA9").ok(); }, "written \xC3\xA9"},
      {"large, written", [&](platform::Clipboard& c) { return c.write_text(large).ok(); }, large},
      {"put back", [&](platform::Clipboard& c) { return c.restore(backup).ok(); }, "put back \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      platform::linux_os::LinuxClipboard clipboard;
      ASSERT_TRUE(c.fill(clipboard));
    }
    EXPECT_TRUE(xclip_output() == c.text) << "the copy went with us";
    auto reader = platform::linux_os::XClipboardThread::start();
    ASSERT_NE(reader, nullptr);
    auto names = reader->targets();
    ASSERT_TRUE(names.ok()) << names.error();
    EXPECT_TRUE(std::find(names->begin(), names->end(), "MULTIPLE") != names->end());
    auto both = SelectionPeer::request_multiple({"UTF8_STRING", "application/x-not-held"});
    ASSERT_TRUE(both.has_value());
    // A large one comes by INCR, which this small requestor does not follow.
    const bool by_incr = c.text.size() > 256 * 1024;
    EXPECT_TRUE(by_incr ? (*both)[0].has_value() : (*both)[0] == c.text);
    EXPECT_EQ((*both)[1], std::nullopt);
    reader.reset();

    auto newer = xclip_input("newer copy");
    EXPECT_TRUE(eventually([&] { return xclip_output() == "newer copy"; }));
  }
  auto text = platform::linux_os::XClipboardThread::start();
  {
    platform::linux_os::LinuxClipboard clipboard;
    ASSERT_TRUE(clipboard.restore(backup).ok());
  }
  auto typed = text->convert("TEXT");
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(typed->type, "UTF8_STRING");
  EXPECT_EQ(typed->bytes, "put back \xC3\xA9");
}

// The keeper takes the selection only from the owner it was started for: a newer copy made
// meanwhile is never overwritten.
TEST_F(LinuxClipboard, ContentIsTakenOverOnlyFromTheOwnerNamed) {
  auto first = platform::linux_os::XClipboardThread::start();
  auto second = platform::linux_os::XClipboardThread::start();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->own({{"UTF8_STRING", "first"}}).ok());
  const auto first_window = first->owner();
  ASSERT_TRUE(first_window);
  EXPECT_FALSE(second->own({{"UTF8_STRING", "second"}}, *first_window + 1).ok());
  EXPECT_EQ(second->owner(), first_window);
  EXPECT_TRUE(second->own({{"UTF8_STRING", "second"}}, *first_window).ok());
  EXPECT_NE(second->owner(), first_window);
  EXPECT_EQ(xclip_output(), "second");
}

// The program's own end: a tool process writes the clipboard and exits; the copy still pastes.
TEST_F(LinuxClipboard, ACopyStillPastesAfterTheProgramExits) {
  const std::string tool = std::string(TALLOWBY_BINARY_DIR) + "/tallowby-invoke";
  const std::string answer = run_and_read({tool, "write_clipboard_text", R"({"text":"  copied, then gone  "})"});
  EXPECT_EQ(answer, "null\n");
  EXPECT_EQ(xclip_output(), "copied, then gone");
}

// An unmapped top-level window of this process (named when `name` is given), as a client that
// names its process makes one.
Window window_of_this_process(Display* d, unsigned int width, const char* name) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, width, 100, 0, 0, 0);
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (name != nullptr) XStoreName(d, w, name);
  return w;
}

// An untitled window of this process owns the clipboard; a titled visible one stands beside it.
TEST_F(LinuxWindows, UntitledOwnerResolvesToItsProcessTitledWindow) {
  LinuxApp t;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window owner = window_of_this_process(d, 1, nullptr);
  const Window titled = window_of_this_process(d, 200, "Titled test window");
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

// Toolkits own the selection with an unmapped helper window that has a name of its own
// ("Qt Selection Owner for ...", "Chromium clipboard"): that name is no title, and the shown
// titled window of the owner's process in front of its others is the copy's source.
TEST_F(LinuxWindows, NamedHelperOwnerResolvesToItsProcessShownWindow) {
  LinuxApp t;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window helper = window_of_this_process(d, 1, "Qt Selection Owner for editor");
  const Window behind = window_of_this_process(d, 200, "older.txt - Editor");
  const Window editor = window_of_this_process(d, 200, "notes.txt - Editor");
  XMapWindow(d, behind);
  XMapWindow(d, editor);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), helper, CurrentTime);
  XSync(d, False);

  platform::Platform& p = t.facilities.bundle();
  ASSERT_TRUE(eventually([&] { return p.clipboard.owner_window() == helper && p.windows.is_window_visible(editor); }));
  EXPECT_EQ(p.windows.window_title(helper), "Qt Selection Owner for editor");
  library::CapturedClipContext context = library::capture_clip_context(p.clipboard, p.windows);
  EXPECT_EQ(context.window_title, "notes.txt - Editor");
  EXPECT_EQ(context.source_app, "tallowby_platform_tests");

  XRaiseWindow(d, behind);
  XSync(d, False);
  EXPECT_EQ(library::capture_clip_context(p.clipboard, p.windows).window_title, "older.txt - Editor");

  XCloseDisplay(d);
}

// The HTML block is made from what the owner offers and read as received: a NUL that ends the
// owner's HTML (as one office suite's does) or sits in the browser's source URL cuts nothing off.
TEST_F(LinuxClipboard, HtmlWithNulsKeepsItsFragmentAndTitle) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::vector<platform::linux_os::OfferedTarget> offer;
    std::optional<std::string> source_url;
    std::optional<std::string> page_title;
    std::optional<std::string> fragment;
  };
  const Row rows[] = {
      {"HTML ending with a NUL",
       {{"UTF8_STRING", "cell"}, {"text/html", "<table><tr><td>cell</td></tr></table>\0"s}},
       std::nullopt,
       std::nullopt,
       "<table><tr><td>cell</td></tr></table>"},
      {"a NUL in the source URL",
       {{"UTF8_STRING", "x"},
        {"text/html", "<html><head><title>Page</title></head><body><!--StartFragment--><b>x</b><!--EndFragment-->"},
        {"chromium/x-source-url", "https://news.example/a\0junk"s}},
       "https://news.example/a",
       "Page",
       "<b>x</b>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owner = platform::linux_os::XClipboardThread::start();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->own(row.offer).ok());
    LinuxApp t;
    platform::Platform& p = t.facilities.bundle();
    ASSERT_TRUE(eventually([&] { return p.clipboard.owner_window() == owner->owner(); }));
    const library::CapturedClipContext context = library::capture_clip_context(p.clipboard, p.windows);
    EXPECT_EQ(context.source_url, row.source_url);
    EXPECT_EQ(context.page_title, row.page_title);
    EXPECT_EQ(context.html_fragment, row.fragment);
  }
}

// After a restart the program's last copy is served by its keeper: it is the program's own and
// is neither read nor stored, until a copy made elsewhere replaces it.
TEST_F(LinuxClipboard, TheKeptCopyIsNotStoredAfterARestart) {
  const std::string tool = std::string(TALLOWBY_BINARY_DIR) + "/tallowby-invoke";
  run_and_read({tool, "write_clipboard_text", R"({"text":"copied before the restart"})"});
  ASSERT_EQ(xclip_output(), "copied before the restart");

  LinuxApp t;
  EXPECT_TRUE(t.facilities.bundle().clipboard.holds_kept_content());
  EXPECT_TRUE(t.invoke("read_clipboard_text").value().is_null());
  EXPECT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "copied before the restart"}}).value().is_null());
  EXPECT_EQ(t.invoke("get_all_files").value().size(), 0u);

  auto xclip = xclip_input("a copy made elsewhere");
  Json answer;
  EXPECT_TRUE(eventually([&] {
    answer = t.invoke("read_clipboard_text").value();
    return answer == "a copy made elsewhere";
  })) << answer.dump();
  EXPECT_FALSE(t.facilities.bundle().clipboard.holds_kept_content());
}

// The hand-over token reaches the keeper on its standard input (it takes the selection only with
// it), never on its command line, which every user can read.
TEST_F(LinuxClipboard, TheKeeperTakesItsTokenOnStandardInput) {
  namespace os = platform::linux_os;
  auto program = os::XClipboardThread::start();
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->own({{"UTF8_STRING", "kept"}}).ok());
  const auto window = program->owner();
  ASSERT_TRUE(window);
  const std::string token = "5f0c1e7a9b3d4c2e8a6f1b0d9c7e3a51";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XChangeProperty(d, static_cast<Window>(*window), XInternAtom(d, "_TALLOWBY_CLIPBOARD_HANDOVER", False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(token.data()),
                  static_cast<int>(token.size()));
  XSync(d, False);
  XCloseDisplay(d);

  ASSERT_TRUE(os::start_clipboard_keeper({{"UTF8_STRING", "kept"}}, *window, token));
  LinuxApp t;
  platform::Platform& p = t.facilities.bundle();
  std::optional<platform::WindowHandle> keeper;
  ASSERT_TRUE(eventually([&] {
    keeper = p.clipboard.owner_window();
    return keeper && keeper != window;
  })) << "the keeper did not take the selection over";
  EXPECT_EQ(xclip_output(), "kept");
  const std::uint32_t pid = p.windows.window_process_id(*keeper);
  ASSERT_NE(pid, 0u);
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(cmdline.find(std::string(os::kClipboardKeeperName)), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(token), std::string::npos) << cmdline;
}

}  // namespace
}  // namespace tallowby::testing
