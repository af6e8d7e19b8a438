// The shell's commands against the fake opener and fake hotkeys.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/shell_commands.h"
#include "test_app.h"

namespace tallowby {
namespace {

using platform::Hotkey;
using platform::fake::FakeOpener;
using support::Json;
namespace fs = std::filesystem;

// The three hotkeys the shell modes map to here; Alt+C is also what any mode that does not
// normalise to another one falls back to.
const Hotkey kAltC{.alt = true, .code = "KeyC"};
const Hotkey kCtrlAltC{.ctrl = true, .alt = true, .code = "KeyC"};
const Hotkey kCtrlAltSpace{.ctrl = true, .alt = true, .code = "Space"};

// Expects success and returns the reply's JSON as text, so a string answer keeps its quotes
// ("\"alt-c\"") and a null value reads "null"; on failure it records the error's JSON and yields
// an empty string.
std::string ok_text(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().dump());
  return reply.ok() ? reply.value().dump() : "";
}
// Expects failure and returns the error, which these tests treat as a JSON string.
std::string error_text(const CommandReply& reply) {
  EXPECT_FALSE(reply.ok());
  return reply.ok() ? "" : reply.error().get<std::string>();
}

// Per the rows, normalisation trims white space, non-ASCII spaces included, and lower-cases, then
// keeps the text only if it is exactly one of the five modes; other separators, inner spaces, an
// empty string or an unknown modifier all fall back to alt-c.
TEST(ShortcutMode, NormalisesToOneOfTheFiveModes) {
  const std::pair<const char*, const char*> rows[] = {
      {"alt-c", "alt-c"},
      {" CTRL-ALT-SPACE ", "ctrl-alt-space"},
      {"\u00a0Alt-X\u3000", "alt-x"},  // Unicode white space on both ends
      {"Ctrl-Alt-C", "ctrl-alt-c"},
      {"DISABLED", "disabled"},
      {"D\u0130SABLED", "alt-c"},         // full mapping: dotted I becomes i and a combining dot
      {"ctrl+alt+c", "alt-c"},
      {"", "alt-c"},
      {"shift-c", "alt-c"},
      {"alt - c", "alt-c"},
  };
  for (auto [input, expected] : rows) {
    EXPECT_EQ(shell::normalize_shortcut_mode(input), expected) << "input: " << input;
  }
  // shortcut_for_mode normalises first, so a padded or unknown mode still maps to a hotkey, and of
  // these cases only disabled maps to none.
  EXPECT_EQ(shell::shortcut_for_mode("alt-x"), (Hotkey{.alt = true, .code = "KeyX"}));
  EXPECT_EQ(shell::shortcut_for_mode(" Ctrl-Alt-Space"), kCtrlAltSpace);
  EXPECT_EQ(shell::shortcut_for_mode("nonsense"), kAltC);
  EXPECT_EQ(shell::shortcut_for_mode("disabled"), std::nullopt);
}

// Each row starts from a fresh app holding Ctrl+Alt+C, so the list afterwards shows the old hotkey
// was removed and only the normalised mode's hotkey, or none for disabled, remains.
TEST(SetShortcutMode, ReplacesTheRegisteredHotkeyWithTheNormalisedMode) {
  struct Row {
    const char* mode;
    const char* answer;
    std::vector<Hotkey> registered;
  };
  const Row rows[] = {
      {" CTRL-ALT-SPACE ", "\"ctrl-alt-space\"", {kCtrlAltSpace}},
      {"ctrl+alt+c", "\"alt-c\"", {kAltC}},
      {"", "\"alt-c\"", {kAltC}},
      {"shift-c", "\"alt-c\"", {kAltC}},
      {"disabled", "\"disabled\"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    testing::TestApp t;
    ASSERT_TRUE(t.platform.global_shortcuts.register_hotkey(kCtrlAltC).ok());
    // The answer is the normalised mode as a JSON string, not the text sent: "ctrl+alt+c" answers
    // "alt-c".
    EXPECT_EQ(ok_text(t.invoke("set_shortcut_mode", {{"mode", row.mode}})), row.answer);
    EXPECT_EQ(t.platform.global_shortcuts.registered(), row.registered);
  }
}

TEST(SetShortcutMode, DisabledLetsNoPressThrough) {
  testing::TestApp t;
  int presses = 0;
  t.platform.global_shortcuts.set_handler([&](const Hotkey&, platform::HotkeyState) { ++presses; });
  ASSERT_TRUE(ok_text(t.invoke("set_shortcut_mode", {{"mode", "alt-c"}})) == "\"alt-c\"");
  EXPECT_TRUE(t.platform.global_shortcuts.press(kAltC));
  // The fake calls the handler twice for this one press, so 2 is the count for a single press.
  EXPECT_EQ(presses, 2);
  ASSERT_TRUE(ok_text(t.invoke("set_shortcut_mode", {{"mode", "disabled"}})) == "\"disabled\"");
  // press returns false when no hotkey is registered for it, and the handler count stays at 2.
  EXPECT_FALSE(t.platform.global_shortcuts.press(kAltC));
  EXPECT_EQ(presses, 2);
}

// The error is built from the step that failed, the hotkey in display form (Ctrl+Alt+C) and the
// facility's own message.
TEST(SetShortcutMode, FailuresNameTheStepAndTheFacilityText) {
  testing::TestApp t;
  ASSERT_TRUE(t.platform.global_shortcuts.register_hotkey(kAltC).ok());
  t.platform.global_shortcuts.set_register_failure("BadAccess (attempt to access private resource denied)");
  EXPECT_EQ(error_text(t.invoke("set_shortcut_mode", {{"mode", "ctrl-alt-c"}})),
            "Could not register Ctrl+Alt+C: BadAccess (attempt to access private resource denied)");
  // The old hotkey went first, so the program is left with none.
  EXPECT_TRUE(t.platform.global_shortcuts.registered().empty());

  t.platform.global_shortcuts.set_register_failure(std::nullopt);
  ASSERT_TRUE(t.platform.global_shortcuts.register_hotkey(kAltC).ok());
  // With unregistering failing, the command stops before registering anything, so the old Alt+C
  // stays the only hotkey and the error names the unregister step.
  t.platform.global_shortcuts.set_unregister_failure("lost the display");
  EXPECT_EQ(error_text(t.invoke("set_shortcut_mode", {{"mode", "alt-x"}})),
            "Could not unregister existing shortcut: lost the display");
  EXPECT_EQ(t.platform.global_shortcuts.registered(), std::vector<Hotkey>{kAltC});
}

// The URL is trimmed, parsed and serialised again before it is opened: scheme and host
// lower-cased, a space percent-encoded, the default port 80 dropped and an empty path given a
// slash.
TEST(OpenSource, OpensOnlyParsedHttpUrlsInTheirSerialisedForm) {
  struct Row {
    const char* input;
    const char* opened;  // nullptr: refused with `error`
    const char* error;
  };
  const Row rows[] = {
      {"  https://example.com/a b/c?q=1  ", "https://example.com/a%20b/c?q=1", nullptr},
      {"HTTPS://EXAMPLE.COM", "https://example.com/", nullptr},
      {"http://example.com:80/x", "http://example.com/x", nullptr},
      {"\u00a0https://example.com/\u2003", "https://example.com/", nullptr},
      {"file:///etc/passwd", nullptr, "Only HTTP and HTTPS source URLs can be opened."},
      {"javascript:alert(1)", nullptr, "Only HTTP and HTTPS source URLs can be opened."},
      {"example.com/page", nullptr, "Invalid source URL."},
      {"", nullptr, "Invalid source URL."},
      {"https://", nullptr, "Invalid source URL."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    testing::TestApp t;
    const CommandReply reply = t.invoke("open_source", {{"sourceUrl", row.input}});
    if (row.opened != nullptr) {
      EXPECT_EQ(ok_text(reply), "null");
      // An accepted URL reaches the opener exactly once, as a url call carrying the serialised
      // form, not the text sent.
      EXPECT_EQ(t.platform.opener.calls(), (std::vector<FakeOpener::Call>{{FakeOpener::Kind::url, row.opened}}));
    } else {
      // Another scheme is refused with its own message, while text without a scheme, or a scheme
      // with no host, is invalid; in either case the opener is not called.
      EXPECT_EQ(error_text(reply), row.error);
      EXPECT_TRUE(t.platform.opener.calls().empty());
    }
  }
}

TEST(OpenSource, AHandlerThatCannotStartIsReported) {
  testing::TestApp t;
  // open_source passes the opener's failure back as an error prefixed with the step.
  t.platform.opener.set_failure("No such file or directory");
  EXPECT_EQ(error_text(t.invoke("open_source", {{"sourceUrl", "https://example.com/"}})),
            "Could not open source: No such file or directory");
}

TEST(OpenFile, OpensOnlyARegularFileTheLibraryIndexes) {
  testing::TestApp t;
  testing::TempDir docs;
  const fs::path doc = docs.path() / "report.md";
  const fs::path gone = docs.path() / "gone.txt";
  const fs::path now_a_folder = docs.path() / "folder.txt";
  const fs::path now_a_link = docs.path() / "replaced.txt";
  // Four files are indexed and three are then changed on disk (deleted, replaced by a folder,
  // replaced by a symlink to /bin/sh); with an unindexed file and a saved clip they make the five
  // refusal cases.
  for (const auto& p : {doc, gone, now_a_folder, now_a_link}) std::ofstream(p) << "indexed words";
  // scan_and_store answers with one entry per stored file, so 4 confirms all were indexed before
  // the changes.
  ASSERT_EQ(t.invoke("scan_and_store", {{"dir", docs.path().string()}}).value().size(), 4u);
  fs::remove(gone);
  fs::remove(now_a_folder);
  fs::create_directory(now_a_folder);
  // The indexed file swapped for a link to a program.
  fs::remove(now_a_link);
  fs::create_symlink("/bin/sh", now_a_link);
  const fs::path not_indexed = docs.path() / "launcher.desktop";
  std::ofstream(not_indexed) << "[Desktop Entry]";
  const auto clip = t.invoke("save_clipboard_text", {{"text", "copied"}});
  ASSERT_TRUE(clip.ok());

  const std::pair<const char*, std::string> refused[] = {
      {"not indexed", not_indexed.string()},   {"a clip", clip.value()["path"].get<std::string>()},
      {"a folder now", now_a_folder.string()}, {"missing now", gone.string()},
      {"a link now", now_a_link.string()},
  };
  for (const auto& [name, path] : refused) {
    // A refused path still answers null, the same as an opened one; only the opener's empty call
    // list tells them apart.
    EXPECT_EQ(ok_text(t.invoke("open_file", {{"path", path}})), "null") << name;
    EXPECT_TRUE(t.platform.opener.calls().empty()) << name;
  }

  t.platform.opener.set_failure("no handler");
  // With the opener failing, the indexed regular file is still handed over, and the failure does
  // not reach the reply, which stays null.
  EXPECT_EQ(ok_text(t.invoke("open_file", {{"path", doc.string()}})), "null") << "a failure to open is ignored";
  EXPECT_EQ(t.platform.opener.calls(), (std::vector<FakeOpener::Call>{{FakeOpener::Kind::path, doc.string()}}));
}

// The file is reached again from its source as the walk reached it: a folder on its path
// swapped for a link out of the source after indexing leads nowhere, while a link between the
// source's own folders still does, and the opener is handed where the file lies.
TEST(OpenFile, OpensAFileOnlyThroughFoldersOfItsSource) {
  testing::TestApp t;
  testing::TempDir docs;
  testing::TempDir outside;
  fs::create_directories(docs.path() / "sub");
  fs::create_directories(docs.path() / "real");
  std::ofstream(docs.path() / "sub" / "report.md") << "indexed words";
  std::ofstream(docs.path() / "real" / "plan.md") << "indexed words";
  fs::create_directory_symlink(docs.path() / "real", docs.path() / "real-link");
  std::ofstream(outside.path() / "report.md") << "someone else's";
  ASSERT_TRUE(t.invoke("add_source", {{"path", docs.path().string()}}).ok());
  // Three entries means the walk followed real-link and stored plan.md under both real and
  // real-link, beside sub/report.md.
  ASSERT_EQ(t.invoke("index_all_sources").value().size(), 3u);
  fs::rename(docs.path() / "sub", docs.path() / "moved");
  // sub now leads outside the source, where a report.md of the same name waits, so a check by name
  // alone would find a file there.
  fs::create_directory_symlink(outside.path(), docs.path() / "sub");

  EXPECT_EQ(ok_text(t.invoke("open_file", {{"path", (docs.path() / "sub" / "report.md").string()}})), "null");
  EXPECT_TRUE(t.platform.opener.calls().empty()) << "opened through a link out of the source";
  // The opener gets the location under real, not the link path that was asked for.
  EXPECT_EQ(ok_text(t.invoke("open_file", {{"path", (docs.path() / "real-link" / "plan.md").string()}})), "null");
  EXPECT_EQ(t.platform.opener.calls(),
            (std::vector<FakeOpener::Call>{{FakeOpener::Kind::path, (docs.path() / "real" / "plan.md").string()}}));
}

TEST(OpenFile, OpensAFileWhoseNameIsNotUtf8ByItsStoredText) {
  testing::TestApp t;
  testing::TempDir docs;
  // Two names that are not valid UTF-8 and differ in one byte, so the stored text must tell them
  // apart.
  for (const char* name : {"b\xFF.txt", "b\xFE.txt"}) std::ofstream(docs.path() / name) << "indexed words";
  const auto stored = t.invoke("scan_and_store", {{"dir", docs.path().string()}}).value();
  ASSERT_EQ(stored.size(), 2u);
  // The stored path text writes the invalid byte as the four characters \xFF, hence the escaped
  // backslash here.
  const std::string text = (docs.path() / "b\\xFF.txt").string();
  EXPECT_TRUE(stored[0]["path"] == text || stored[1]["path"] == text) << stored.dump();
  EXPECT_EQ(ok_text(t.invoke("open_file", {{"path", text}})), "null");
  // The opener receives the on-disk name with the raw byte, so the stored text is mapped back to
  // bytes before opening.
  EXPECT_EQ(t.platform.opener.calls(),
            (std::vector<FakeOpener::Call>{{FakeOpener::Kind::path, (docs.path() / "b\xFF.txt").string()}}));
}

TEST(DataLocation, NamesTheDataFolderAndDatabaseUnderAppData) {
  testing::TestApp t;
  // The data folder is Tallowby under the app-data directory of the test app, and the database
  // sits directly inside it as tallowby.db.
  const std::string folder = (t.appdata() / "Tallowby").string();
  EXPECT_EQ(ok_text(t.invoke("get_data_location")),
            Json({{"data_dir", folder}, {"database_path", folder + "/tallowby.db"}}).dump());
  // Asking for the location also creates the folder.
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // open_data_folder answers the folder path as a JSON string and hands it to the opener as a
  // folder call.
  EXPECT_EQ(ok_text(t.invoke("open_data_folder")), Json(folder).dump());
  EXPECT_EQ(t.platform.opener.calls(), (std::vector<FakeOpener::Call>{{FakeOpener::Kind::folder, folder}}));

  t.platform.opener.set_failure("No such file or directory");
  EXPECT_EQ(error_text(t.invoke("open_data_folder")), "Could not open data folder: No such file or directory");
}

// A handler that stays in the foreground keeps the opener waiting for seconds: the command
// returns to the loop at once and answers when the opener does.
TEST(Opener, EachOpeningCommandAnswersOffTheCallingThread) {
  testing::TestApp t;
  testing::TempDir docs;
  const fs::path doc = docs.path() / "notes.txt";
  std::ofstream(doc) << "indexed words";
  ASSERT_TRUE(t.invoke("scan_and_store", {{"dir", docs.path().string()}}).ok());
  const std::pair<const char*, Json> rows[] = {
      {"open_file", {{"path", doc.string()}}},
      {"open_source", {{"sourceUrl", "https://example.com/"}}},
      {"open_data_folder", Json::object()},
  };
  std::size_t opened = 0;
  for (const auto& [name, args] : rows) {
    SCOPED_TRACE(name);
    // hold makes the fake opener block inside its call until release, standing in for a handler
    // that stays in the foreground.
    t.platform.opener.hold();
    std::atomic<bool> answered{false};
    // The reply callback may run on another thread after route_ipc_command has returned, hence the
    // atomic flag it sets.
    ASSERT_TRUE(route_ipc_command(t.app, CommandRequest{name, args, "main"}, [&](CommandReply reply) {
      EXPECT_TRUE(reply.ok());
      answered = true;
    }));
    // Calls add up across rows on the one app, so each row waits for the total to reach its own
    // count.
    ++opened;
    while (t.platform.opener.calls().size() < opened) std::this_thread::yield();
    // The opener is now blocked inside the call, so no reply may have arrived yet.
    EXPECT_FALSE(answered) << "answered before the opener did";
    // Releasing the opener lets the command finish and the callback set the flag, which the loop
    // waits on before the next row holds again.
    t.platform.opener.release();
    while (!answered) std::this_thread::yield();
  }
}

TEST(DataLocation, AFolderThatCannotBeCreatedIsReported) {
  testing::TestApp t;
  // A plain file where the application-data folder should be.
  const auto blocker = t.appdata() / "blocked";
  std::ofstream(blocker) << "x";
  // Pointing APPDATA at a plain file makes creating the Tallowby folder under it fail.
  t.platform.system.set_env("APPDATA", blocker.string());
  const CommandReply reply = t.invoke("open_data_folder");
  // rfind from position 0 can only match at the start, so this checks the prefix while letting the
  // system's message vary.
  EXPECT_EQ(error_text(reply).rfind("Could not create data folder: ", 0), 0u);
  // The opener is not reached when the folder cannot be created.
  EXPECT_TRUE(t.platform.opener.calls().empty());
}

}  // namespace
}  // namespace tallowby
