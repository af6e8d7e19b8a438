// Text clips through the router on a real database: read, save, write, delete and clear.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "full_text_rows.h"
#include "library/clips/clipboard_marker.h"
#include "library/store/full_text_index.h"
#include "library/store/store.h"
#include "library/clips/text_clips.h"
#include "unit/connection_faults.h"
#include "unit/test_app.h"

namespace tallowby::library {
namespace {

using support::Json;
using testing::TestApp;
namespace fs = std::filesystem;

// Opens a new connection through init_db on each call, so the count sees only what is committed.
// The query must yield a row whose first column is the number wanted, such as a COUNT(*).
std::int64_t count_rows(TestApp& t, const std::string& sql) {
  auto db = init_db(t.platform.system);
  EXPECT_TRUE(db.ok());
  auto stmt = db->prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  EXPECT_EQ(stmt->step(), sqlite::Step::row);
  return stmt->column_int64(0);
}

// Whether a deletion's purge is owed: the library's record of it, made with the first deletion.
bool purge_owed(TestApp& t) {
  // The sqlite_master check comes first, so a library without the deleted_text_purge table answers
  // false instead of failing the second query. Because && short-circuits, that second query never
  // runs on such a library.
  return count_rows(t, "SELECT count(*) FROM sqlite_master WHERE name = 'deleted_text_purge'") > 0 &&
         count_rows(t, "SELECT count(*) FROM deleted_text_purge") > 0;
}

// Runs raw SQL on its own connection. The tests use it to set up rows the commands never make
// themselves, such as image clips, plain documents or an older library.
void exec(TestApp& t, const std::string& sql) {
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec(sql).ok()) << sql;
}

// Read trims white space at both ends but keeps inner white space, as the tab shows. Text that is
// only white space, a failed platform read and the program's own write all answer null rather than
// an error.
TEST(ReadClipboardText, AnswersTrimmedTextOrNull) {
  TestApp t;
  t.platform.clipboard.set_text("  hello\tworld \n");
  EXPECT_EQ(t.invoke("read_clipboard_text").value(), "hello\tworld");

  t.platform.clipboard.set_text(" \n\t\xE3\x80\x80");
  EXPECT_TRUE(t.invoke("read_clipboard_text").value().is_null());

  t.platform.clipboard.set_text("busy");
  t.platform.clipboard.fail_reads("held by another party");
  EXPECT_TRUE(t.invoke("read_clipboard_text").value().is_null());
  // Clears the failure, so the read below is refused only because of the own-write mark.
  t.platform.clipboard.fail_reads(std::nullopt);

  // The program's own write is nothing new.
  clipboard_marker(t.app.states, t.app.platform).mark_own_clipboard_write(t.platform.clipboard.sequence_number());
  EXPECT_TRUE(t.invoke("read_clipboard_text").value().is_null());
}

// The clip's context comes from the clipboard's owner window: window 11 has the title, and its
// process 42 has the image name that becomes source_app.
TEST(SaveClipboardText, StoresOneClipWithContext) {
  TestApp t;
  t.platform.system.set_unix_seconds(1'700'000'123);
  t.platform.windows.add_window({11, "Report - Editor", 42, 1, true});
  t.platform.windows.set_process_image_name(42, "editor.exe");
  // The copy on the clipboard is the text saved: its context is the clip's.
  t.platform.clipboard.set_text(" quarterly ");
  t.platform.clipboard.set_owner_window(11);

  auto saved = t.invoke("save_clipboard_text", Json{{"text", "  quarterly\0 numbers \n"}});
  ASSERT_TRUE(saved.ok());
  const auto& clip = saved.value();
  // With the clock at 1'700'000'123, the path is the scheme followed by those seconds, and mtime
  // holds the same seconds.
  EXPECT_EQ(clip["path"], "clipboard://1700000123");
  EXPECT_EQ(clip["content"], "quarterly");  // the JSON literal ends at its NUL
  EXPECT_EQ(clip["mtime"], 1'700'000'123);
  EXPECT_EQ(clip["clip_type"], "text");
  EXPECT_EQ(clip["source_app"], "editor.exe");
  EXPECT_EQ(clip["window_title"], "Report - Editor");
  EXPECT_EQ(clip["clipboard_formats"], "[\"CF_UNICODETEXT\"]");
  EXPECT_TRUE(clip["source_url"].is_null());

  auto all = t.invoke("get_all_files").value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], clip);
  // A text clip is stored as exactly one chunk, with index 0 and position '0'.
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM chunks WHERE chunk_index = 0 AND position = '0'"), 1);
  // Summing over the tables named by kChunkTextTables counts the clip's word wherever its text row
  // landed. The next line does the same for the file text tables.
  EXPECT_EQ(count_rows(t, testing_rows::summed_over_both("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'quarterly'", kChunkTextTables)), 1);
  EXPECT_EQ(count_rows(t, testing_rows::summed_over_both("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'quarterly'", kFileTextTables)), 1);
}

TEST(SaveClipboardText, KeepsInnerNulsAndWhiteSpace) {
  TestApp t;
  // The explicit length of 6 keeps the NUL inside the string. A plain literal would stop at it.
  const std::string text("a\0b  c", 6);
  auto saved = t.invoke("save_clipboard_text", Json{{"text", " " + text + " "}});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value()["content"].get<std::string>(), text);
}

// Within one second, each new text gets the next suffix: the bare seconds first, then "-1", then
// "-2". A text already saved in that second answers its existing path and adds no row. That is why
// three saves of distinct texts leave three files, three chunks and three text rows.
TEST(SaveClipboardText, SameSecondKeepsADifferentTextAndReplacesTheSameText) {
  TestApp t;
  t.platform.system.set_unix_seconds(1'700'000'500);
  EXPECT_EQ(t.invoke("save_clipboard_text", Json{{"text", "first alpha"}}).value()["path"], "clipboard://1700000500");
  EXPECT_EQ(t.invoke("save_clipboard_text", Json{{"text", "second beta"}}).value()["path"], "clipboard://1700000500-1");
  // The same text again in that second is the same clip, stored once.
  EXPECT_EQ(t.invoke("save_clipboard_text", Json{{"text", "first alpha"}}).value()["path"], "clipboard://1700000500");
  EXPECT_EQ(t.invoke("save_clipboard_text", Json{{"text", "third gamma"}}).value()["path"], "clipboard://1700000500-2");

  auto all = t.invoke("get_all_files").value();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& clip : all) EXPECT_EQ(clip["mtime"], 1'700'000'500);
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM chunks"), 3);
  EXPECT_EQ(count_rows(t, testing_rows::summed_over_both("SELECT COUNT(*) FROM chunks_fts", kChunkTextTables)), 3);
  EXPECT_EQ(count_rows(t, testing_rows::summed_over_both("SELECT COUNT(*) FROM files_fts", kFileTextTables)), 3);
  EXPECT_EQ(t.invoke("search", Json{{"query", "alpha"}}).value().size(), 1u);
  EXPECT_EQ(t.invoke("search", Json{{"query", "beta"}}).value().size(), 1u);
}

// Each saver is its own TestApp whose APPDATA points at the first app's folder, so all of them
// write one database file at the same second. Eight distinct paths show that the suffix choice
// holds up when writers race.
TEST(SaveClipboardText, ConcurrentSaversInOneSecondAreAllKept) {
  constexpr int kSavers = 8;
  TestApp first;
  // The database is created once before the threads start, so the savers race only on their
  // inserts.
  ASSERT_TRUE(init_db(first.platform.system).ok());
  // One app per saver, as separate processes would be: each its own connection to the one file.
  std::vector<std::unique_ptr<TestApp>> apps;
  for (int i = 0; i < kSavers; ++i) {
    apps.push_back(std::make_unique<TestApp>());
    apps.back()->platform.system.set_env("APPDATA", first.appdata().string());
    apps.back()->platform.system.set_unix_seconds(1'700'000'600);
  }
  std::vector<std::optional<std::string>> paths(kSavers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([&, i] {
      TestApp& app = *apps[i];
      // This calls the library function directly rather than going through the router, on the
      // thread's own app.
      auto saved = save_clipboard_text(clipboard_snapshots(app.app.states, app.app.platform), app.app.platform.system,
                                       "text number " + std::to_string(i));
      // A path is recorded only when the save succeeded and answered a clip. An empty slot makes
      // the has_value assertion below fail.
      if (saved && *saved) paths[i] = (*saved)->path;
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> distinct;
  for (const auto& path : paths) {
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->starts_with("clipboard://1700000600")) << *path;
    distinct.insert(*path);
  }
  EXPECT_EQ(distinct.size(), std::size_t{kSavers});
  EXPECT_EQ(first.invoke("get_all_files").value().size(), std::size_t{kSavers});
}

// The temp trigger aborts every chunk insert with 'no chunk', and the command answers SQLite's
// message unchanged.
TEST(SaveClipboardText, AFailedSaveAnswersSqlitesTextAndKeepsTheLibrary) {
  TestApp t;
  ASSERT_FALSE(t.invoke("save_clipboard_text", Json{{"text", "kept text"}}).value().is_null());
  testing::ConnectionFaults faults(
      "CREATE TEMP TRIGGER refuse_chunks BEFORE INSERT ON main.chunks BEGIN SELECT RAISE(ABORT, 'no chunk'); END");

  auto refused = t.invoke("save_clipboard_text", Json{{"text", "lost text"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no chunk");
  // The refused save leaves no file row behind, so its writes are undone as one. The earlier clip
  // and its search text are untouched.
  auto all = t.invoke("get_all_files").value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["content"], "kept text");
  EXPECT_EQ(t.invoke("search", Json{{"query", "kept"}}).value().size(), 1u);
}

// The holder's BEGIN IMMEDIATE keeps the write lock. The save waits out its busy time and then
// answers SQLite's "database is locked".
TEST(SaveClipboardText, ALockedDatabaseAnswersSqlitesText) {
  TestApp t;
  auto holder = init_db(t.platform.system);
  ASSERT_TRUE(holder.ok());
  // Another connection keeps the write lock past the busy time.
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());

  auto locked = t.invoke("save_clipboard_text", Json{{"text", "waiting text"}});
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "database is locked");
  // Rolling back the holder shows that the refused save wrote nothing.
  ASSERT_TRUE(holder->exec("ROLLBACK").ok());
  EXPECT_EQ(t.invoke("get_all_files").value().size(), 0u);
}

// Blank text answers null, not an error, and stores nothing.
TEST(SaveClipboardText, NothingForOwnChangeOrBlankText) {
  TestApp t;
  EXPECT_TRUE(t.invoke("save_clipboard_text", Json{{"text", " \n "}}).value().is_null());

  // Marked own: even a text unlike the clipboard's is not stored.
  t.platform.clipboard.set_text("own candidate");
  // Arming the mark before any clipboard change makes the next save answer null, whatever text it
  // is given.
  clipboard_marker(t.app.states, t.app.platform).arm_own_clipboard_write();
  EXPECT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "something else"}}).value().is_null());
  EXPECT_EQ(t.invoke("get_all_files").value().size(), 0u);

  // Without the text key, the router refuses before the command runs and answers the full message
  // checked below.
  auto missing = t.invoke("save_clipboard_text", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "invalid args `text` for command `save_clipboard_text`: command save_clipboard_text missing required key text");
}

// After a restart the program's last copy is still on the clipboard, kept for it since it ended:
// neither read nor stored, until a copy made elsewhere replaces it.
TEST(SaveClipboardText, NothingForTheProgramsKeptCopyAfterARestart) {
  // set_kept_content stands for the platform still holding the program's last copy.
  TestApp t;
  t.platform.clipboard.set_text("copied by the page before the restart");
  t.platform.clipboard.set_kept_content(true);
  EXPECT_TRUE(t.invoke("read_clipboard_text").value().is_null());
  EXPECT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "copied by the page before the restart"}}).value().is_null());
  EXPECT_EQ(t.invoke("get_all_files").value().size(), 0u);

  // Setting a new text is a copy made elsewhere. From then on, read and save behave as usual.
  t.platform.clipboard.set_text("a new copy");
  EXPECT_EQ(t.invoke("read_clipboard_text").value(), "a new copy");
  EXPECT_FALSE(t.invoke("save_clipboard_text", Json{{"text", "a new copy"}}).value().is_null());
}

// Write trims before writing, and answers null on success. Blank text is refused with a
// user-facing message. A platform write failure is prefixed with "Could not write clipboard: ".
TEST(WriteClipboardText, WritesTrimmedTextOrFails) {
  TestApp t;
  EXPECT_TRUE(t.invoke("write_clipboard_text", Json{{"text", "  copy me \n"}}).value().is_null());
  EXPECT_EQ(t.platform.clipboard.text(), "copy me");

  auto empty = t.invoke("write_clipboard_text", Json{{"text", "  "}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No text to copy.");

  t.platform.clipboard.fail_writes(std::string(platform::kClipboardHeldByAnother));
  auto held = t.invoke("write_clipboard_text", Json{{"text", "x"}});
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(),
            "Could not write clipboard: The native clipboard is not accessible due to being held by another party.");
}

// The fixture adds rows straight through SQL, so deletion is tested on image clips and plain
// documents that no command here creates.
class ClipRemoval : public ::testing::Test {
 protected:
  // A screenshot clip row with its image file and a chunk, as the screenshot capture stores them.
  fs::path add_image_clip(const std::string& seconds) {
    // The relative path sits under clipboard-images, which resolve_clip_image_path accepts. That
    // lets a deletion find the file and remove it.
    const std::string rel = "clipboard-images/2026-12/clip-" + seconds + "-abcdef0123456789.png";
    const fs::path file = t.data_folder() / rel;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "png";
    exec(t, "INSERT INTO files (path, content, mtime, clip_type, image_rel_path, image_mime) VALUES "
            "('clipboard-image://" + seconds + "-abcdef0123456789', 'shot text', " + seconds +
            ", 'image', '" + rel + "', 'image/png')");
    // The LIKE on the seconds prefix links the chunk to this clip only, even when other image
    // clips exist.
    exec(t, "INSERT INTO chunks (file_id, chunk_index, content, position) SELECT id, 0, 'shot text', 'chunk_0' "
            "FROM files WHERE path LIKE 'clipboard-image://" + seconds + "%'");
    // max(id) is the chunk just inserted, so its text row shares the chunk's rowid.
    exec(t, "INSERT INTO chunks_fts (rowid, content) SELECT max(id), 'shot text' FROM chunks");
    return file;
  }

  // The document's path contains the word clipboard but no clip scheme, so it shows that removal
  // goes by scheme. It gets no files_fts row, which is why files_fts counts 0 once the clips are
  // gone.
  void add_document() {
    exec(t, "INSERT INTO files (path, content, mtime) VALUES ('/home/u/clipboard-notes.txt', 'doc words', 5)");
    exec(t, "INSERT INTO chunks (file_id, chunk_index, content, position) SELECT id, 0, 'doc words', 'chunk_0' "
            "FROM files WHERE path = '/home/u/clipboard-notes.txt'");
    exec(t, "INSERT INTO chunks_fts (rowid, content) SELECT max(id), 'doc words' FROM chunks");
  }

  TestApp t;
};

TEST_F(ClipRemoval, DeleteClip) {
  t.platform.system.set_unix_seconds(1000);
  ASSERT_FALSE(t.invoke("save_clipboard_text", Json{{"text", "text clip"}}).value().is_null());
  const fs::path image = add_image_clip("2000");
  add_document();

  // delete_clip answers false, not an error, for a non-clip path, a clip that does not exist, and
  // the scheme in another case. Scheme matching is case-sensitive.
  EXPECT_EQ(t.invoke("delete_clip", Json{{"path", "/home/u/clipboard-notes.txt"}}).value(), false);
  EXPECT_EQ(t.invoke("delete_clip", Json{{"path", "clipboard://999"}}).value(), false);
  EXPECT_EQ(t.invoke("delete_clip", Json{{"path", "CLIPBOARD://1000"}}).value(), false);

  EXPECT_EQ(t.invoke("delete_clip", Json{{"path", "clipboard://1000"}}).value(), true);
  EXPECT_EQ(t.invoke("delete_clip", Json{{"path", "clipboard-image://2000-abcdef0123456789"}}).value(), true);
  // Deleting an image clip also removes its image file from the data folder.
  EXPECT_FALSE(fs::exists(image));

  auto all = t.invoke("get_all_files").value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["path"], "/home/u/clipboard-notes.txt");
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM chunks"), 1);
  EXPECT_EQ(count_rows(t, testing_rows::summed_over_both("SELECT COUNT(*) FROM chunks_fts", kChunkTextTables)), 1);
  EXPECT_EQ(count_rows(t, testing_rows::summed_over_both("SELECT COUNT(*) FROM files_fts", kFileTextTables)), 0);
}

// The page tells the user why the clip is still there.
TEST_F(ClipRemoval, DeleteThatFailsAnswersTheReasonAndKeepsTheImage) {
  const fs::path image = add_image_clip("3000");
  testing::ConnectionFaults faults(
      "CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON main.files BEGIN SELECT RAISE(ABORT, 'no'); END");

  auto refused = t.invoke("delete_clip", Json{{"path", "clipboard-image://3000-abcdef0123456789"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no");
  EXPECT_TRUE(fs::exists(image));
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM chunks"), 1);  // rolled back together
}

TEST_F(ClipRemoval, ClearClipboardClips) {
  // An empty library clears nothing and answers 0.
  EXPECT_EQ(t.invoke("clear_clipboard_clips").value(), 0);

  t.platform.system.set_unix_seconds(1000);
  ASSERT_FALSE(t.invoke("save_clipboard_text", Json{{"text", "one"}}).value().is_null());
  t.platform.system.set_unix_seconds(1001);
  ASSERT_FALSE(t.invoke("save_clipboard_text", Json{{"text", "two"}}).value().is_null());
  const fs::path image = add_image_clip("2000");
  add_document();

  // The count of 3 is two text clips and one image clip. The plain document is kept and still
  // found by search.
  EXPECT_EQ(t.invoke("clear_clipboard_clips").value(), 3);
  EXPECT_FALSE(fs::exists(image));
  auto all = t.invoke("get_all_files").value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["path"], "/home/u/clipboard-notes.txt");
  EXPECT_EQ(t.invoke("search", Json{{"query", "doc"}}).value().size(), 1u);
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM chunks"), 1);
}

// A refused clear keeps both the image file and its row.
TEST_F(ClipRemoval, ClearThatFailsAnswersTheReasonAndKeepsTheImages) {
  const fs::path image = add_image_clip("2000");
  testing::ConnectionFaults faults(
      "CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON main.files BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto refused = t.invoke("clear_clipboard_clips");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no");
  EXPECT_TRUE(fs::exists(image));
  EXPECT_EQ(t.invoke("get_all_files").value().size(), 1u);
}

// Whether any byte run of the file is `needle`: what a reader of the file could find.
bool file_holds(const fs::path& file, std::string_view needle) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(needle) != std::string::npos;
}

// Opened by the test, and at the latest when it ends, so that no purge is left waiting on it.
class Gate {
 public:
  // The flag is set under the lock and the notify comes after it is released. A waiter woken by
  // the notify then sees open_ as true.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an open that happened before the wait as well as spurious wakeups.
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::condition_variable opened_;
};

// A core whose purge of deleted words waits for the test's gate, then counts its run and purges.
class GatedPurge {
 public:
  // Registers a DeletedTextPurge in the app's states whose body runs once per purge run. The
  // counter goes up before the real purge, so a run stopped before purging still counts.
  GatedPurge() {
    const platform::System& system = t.platform.system;
    // The lambda holds this and a reference to t's system. Both live as long as the GatedPurge.
    t.states.manage(std::make_shared<DeletedTextPurge>([this, &system](std::stop_token stop) {
      gate.wait();
      ++runs;
      (void)purge_deleted_text(system, std::move(stop));
    }));
  }
  // The destructor body runs before any member is destroyed. A run blocked in wait() is therefore
  // released while gate, runs and t still exist.
  ~GatedPurge() { gate.open(); }

  // Clips before and after each of `texts`, one transaction each, so that their words lie in
  // merged segments, as in a library used for a while. The paths of `texts`, in order.
  std::vector<std::string> save_among_others(const std::vector<std::string>& texts) {
    std::vector<std::string> paths;
    auto save = [&](const std::string& text) {
      t.platform.system.set_unix_seconds(seconds_++);
      return t.invoke("save_clipboard_text", Json{{"text", text}}).value()["path"].get<std::string>();
    };
    // The numbers only make each text different from the others.
    for (int i = 0; i < 12; ++i) save("earlier hazel clip " + std::to_string(i * 7919));
    for (const auto& text : texts) {
      paths.push_back(save(text));
      // seconds_ is read before save advances it, so each later text carries a different number.
      for (int i = 0; i < 6; ++i) save("later hazel clip " + std::to_string(seconds_ * 104729));
    }
    return paths;
  }

  Gate gate;
  std::atomic<int> runs{0};
  TestApp t;

 private:
  // A second call continues from where the first stopped. After one text it starts at 1019.
  std::int64_t seconds_ = 1000;
};

const std::string kCardText = "Card 4111 1111 1111 1111 expires 09/29, code 482913, for quillwort";
// "4111 1111" spans two words, so the check also covers a byte run across a space.
const std::vector<std::string_view> kCardWords = {"4111 1111", "4111", "482913", "quillwort"};

// The purge runs after the command has answered. The word stays in the file until the gated run
// finishes.
TEST(DeletedClipText, IsGoneFromTheDatabaseFileOnceThePurgeAfterTheAnswerRan) {
  struct Case {
    const char* name;
    std::function<void(TestApp&, const std::string& path)> remove;
  };
  const Case cases[] = {
      {"delete_clip", [](TestApp& t, const std::string& path) {
         EXPECT_EQ(t.invoke("delete_clip", Json{{"path", path}}).value(), true);
       }},
      {"clear_clipboard_clips", [](TestApp& t, const std::string&) {
         EXPECT_GT(t.invoke("clear_clipboard_clips").value().get<int>(), 0);
       }},
  };
  for (const auto& c : cases) {
    GatedPurge g;
    TestApp& t = g.t;
    // A plain document containing hazel, added directly, so search and the index checks also cover
    // rows outside the clips.
    exec(t, "INSERT INTO files (path, content, mtime) VALUES ('/home/u/notes.txt', 'hazel document', 5)");
    exec(t, "INSERT INTO chunks (file_id, chunk_index, content, position) SELECT id, 0, content, 'chunk_0' FROM files");
    exec(t, "INSERT INTO chunks_fts (rowid, content) SELECT id, content FROM chunks");
    const std::string path = g.save_among_others({kCardText})[0];
    const fs::path file = t.data_folder() / "tallowby.db";
    // Every word must be in the file first. Otherwise the later absence would prove nothing.
    for (auto word : kCardWords) ASSERT_TRUE(file_holds(file, word)) << c.name << ": stored first: " << word;
    EXPECT_FALSE(purge_owed(t)) << c.name;

    // The command answers with its rows gone and the purge owed, before any merge ran.
    c.remove(t, path);
    // The removal has written the owed marker, but the closed gate holds the purge, so no run has
    // happened yet.
    EXPECT_TRUE(purge_owed(t)) << c.name;
    EXPECT_TRUE(file_holds(file, "quillwort")) << c.name << ": merged inside the command";
    EXPECT_EQ(g.runs.load(), 0) << c.name;

    // Another connection open meanwhile keeps the write-ahead log from being folded in at the last
    // close: the purge itself must leave no word in the file or its log.
    auto idle = init_db(t.platform.system);
    ASSERT_TRUE(idle.ok()) << c.name;
    // Opening the gate releases the run held since the removal, and the wait returns once it ends.
    g.gate.open();
    wait_for_deleted_text_purge(t.app.states);
    EXPECT_EQ(g.runs.load(), 1) << c.name;
    EXPECT_FALSE(purge_owed(t)) << c.name;
    for (auto word : kCardWords) {
      EXPECT_FALSE(file_holds(file, word)) << c.name << ": left in the file: " << word;
      // Appending "-wal" to a copy leaves file unchanged for the next check.
      EXPECT_FALSE(file_holds(fs::path(file) += "-wal", word)) << c.name << ": left in the log: " << word;
    }
    // With the log mode in use, no rollback journal should remain after the purge.
    EXPECT_FALSE(fs::exists(fs::path(file) += "-journal")) << c.name;
    // The index the merge rewrote still answers, and agrees with its rows.
    EXPECT_EQ(t.invoke("search", Json{{"query", "hazel"}}).value().empty(), false) << c.name;
    // The FTS5 'integrity-check' command with rank 1 also compares the index against its content.
    // exec asserts that it succeeds.
    exec(t, "INSERT INTO chunks_fts (chunks_fts, rank) VALUES ('integrity-check', 1)");
    exec(t, "INSERT INTO files_fts (files_fts, rank) VALUES ('integrity-check', 1)");
  }
}

// The archive's index pages, byte for byte.
std::string archive_pages(TestApp& t) {
  auto db = init_db(t.platform.system).value();
  std::string out;
  for (const char* sql : {"SELECT id, block FROM chunks_fts_data ORDER BY id", "SELECT id, block FROM files_fts_data ORDER BY id"}) {
    auto stmt = db.prepare(sql).value();
    while (stmt.step() == sqlite::Step::row) (out += std::to_string(stmt.column_int64(0))) += stmt.column_text(1);
  }
  return out;
}

// Moves rows down until the recent tables hold at most one row each.
void move_all_but_newest_down(TestApp& t) {
  // Runs move_old_recent_rows with 0 eight times on one connection; the count of passes is fixed,
  // not checked against the tables.
  auto db = init_db(t.platform.system).value();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(move_old_recent_rows(db, 0).ok());
}

TEST(DeletedClipText, IsGoneWhereverItsRowsLayAndOnlyTheArchiveRewriteTouchesTheArchive) {
  // In the recent case the card clip stays in the recent tables. In the archived case it is moved
  // into chunks_fts and files_fts.
  for (const bool archived : {false, true}) {
    SCOPED_TRACE(archived ? "an archived clip" : "a recent clip");
    GatedPurge g;
    TestApp& t = g.t;
    // The gate is open from the start, so each deletion's purge runs at once.
    g.gate.open();
    // An earlier clip set is moved down first, so the archive has pages in both cases.
    g.save_among_others({"an older hazel copy"});
    move_all_but_newest_down(t);
    const std::string path = g.save_among_others({kCardText})[0];
    if (archived) move_all_but_newest_down(t);
    // Querying chunks_fts and files_fts directly sees only the archive. The word is there only in
    // the archived case.
    ASSERT_EQ(count_rows(t, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'quillwort'"), archived ? 1 : 0);
    ASSERT_EQ(count_rows(t, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'quillwort'"), archived ? 1 : 0);
    const std::string archive_before = archive_pages(t);
    const fs::path file = t.data_folder() / "tallowby.db";
    for (auto word : kCardWords) ASSERT_TRUE(file_holds(file, word)) << word;

    // An idle connection keeps the log from being folded in at close, so the purge itself must
    // clear the log.
    auto idle = init_db(t.platform.system);
    ASSERT_TRUE(idle.ok());
    EXPECT_EQ(t.invoke("delete_clip", Json{{"path", path}}).value(), true);
    wait_for_deleted_text_purge(t.app.states);
    EXPECT_FALSE(purge_owed(t));
    for (auto word : kCardWords) {
      EXPECT_FALSE(file_holds(file, word)) << "left in the file: " << word;
      EXPECT_FALSE(file_holds(fs::path(file) += "-wal", word)) << "left in the log: " << word;
    }
    // Archive pages are rewritten only when the deleted clip lay in the archive. A recent clip's
    // purge leaves them byte for byte as before.
    if (archived) {
      EXPECT_NE(archive_pages(t), archive_before);
    } else {
      EXPECT_EQ(archive_pages(t), archive_before);
    }
    EXPECT_EQ(t.invoke("search", Json{{"query", "hazel"}}).value().size(), 10u);
    // All four text tables must still pass FTS5's integrity check after the purge.
    for (const char* table : {"chunks_fts", "files_fts", "recent_chunks_fts", "recent_files_fts"}) {
      exec(t, "INSERT INTO " + std::string(table) + " (" + table + ", rank) VALUES ('integrity-check', 1)");
    }
  }
}

TEST(DeletedClipText, DeletionsDuringAPurgeLeadToOneMorePurge) {
  GatedPurge g;
  TestApp& t = g.t;
  const std::vector<std::string> secrets = {"pin 730551 for the marigold locker", "passphrase tanager-95301-oxbow",
                                            "account 88214409 at Corvid Savings"};
  const auto paths = g.save_among_others(secrets);
  // The first deletion starts a purge, held at the gate; the others come while it runs.
  for (const auto& path : paths) EXPECT_EQ(t.invoke("delete_clip", Json{{"path", path}}).value(), true);
  EXPECT_EQ(g.runs.load(), 0);

  g.gate.open();
  wait_for_deleted_text_purge(t.app.states);
  // Two runs: the first for the gated deletion, and one more covering both deletions made while it
  // waited. Deletions during a run do not each add a run.
  EXPECT_EQ(g.runs.load(), 2);
  EXPECT_FALSE(purge_owed(t));
  const fs::path file = t.data_folder() / "tallowby.db";
  // Every secret's distinctive words must be gone after the second run.
  for (std::string_view word : {"730551", "marigold", "tanager", "95301", "88214409", "Corvid"}) {
    EXPECT_FALSE(file_holds(file, word)) << word;
  }
}

TEST(DeletedClipText, APurgeLeftOwedRunsAtTheNextStartOrDeletion) {
  struct Case {
    const char* name;
    std::function<void(TestApp&)> next;
  };
  const Case cases[] = {
      {"program start",
       [](TestApp& t) { request_deleted_text_purge(t.app.states, t.app.platform.system, t.app.runtime); }},
      {"delete_clip of no clip",
       [](TestApp& t) {
         EXPECT_EQ(t.invoke("delete_clip", Json{{"path", "clipboard://1"}}).value(), false);
       }},
      {"clear_clipboard_clips", [](TestApp& t) { EXPECT_GT(t.invoke("clear_clipboard_clips").value().get<int>(), 0); }},
  };
  for (const auto& c : cases) {
    GatedPurge g;
    TestApp& t = g.t;
    g.gate.open();
    const std::string path = g.save_among_others({kCardText})[0];
    // A run killed once the deletion was committed, before its purge.
    ASSERT_EQ(delete_clip(t.platform.system, path).value(), true) << c.name;
    ASSERT_TRUE(purge_owed(t)) << c.name;
    const fs::path file = t.data_folder() / "tallowby.db";
    ASSERT_TRUE(file_holds(file, "quillwort")) << c.name;

    // Each way forward runs the owed purge once. A delete_clip that finds no clip still starts it.
    c.next(t);
    wait_for_deleted_text_purge(t.app.states);
    EXPECT_EQ(g.runs.load(), 1) << c.name;
    EXPECT_FALSE(purge_owed(t)) << c.name;
    for (auto word : kCardWords) EXPECT_FALSE(file_holds(file, word)) << c.name << ": left in the file: " << word;
  }
}

TEST(DeletedClipText, APurgeStoppedByAQuitStaysOwedForTheNextStart) {
  GatedPurge g;
  TestApp& t = g.t;
  const std::string path = g.save_among_others({kCardText})[0];
  EXPECT_EQ(t.invoke("delete_clip", Json{{"path", path}}).value(), true);
  // Stopping before the gate opens lets the run start, so it is counted, but purge_deleted_text
  // sees the stop. The marker and the word both stay.
  stop_deleted_text_purge(t.app.states);
  g.gate.open();
  wait_for_deleted_text_purge(t.app.states);
  EXPECT_EQ(g.runs.load(), 1);
  EXPECT_TRUE(purge_owed(t));
  const fs::path file = t.data_folder() / "tallowby.db";
  EXPECT_TRUE(file_holds(file, "quillwort"));

  // The next start's purge, on the same library.
  TestApp next;
  // A new app on the same APPDATA stands for the next start. Its request runs an ungated purge
  // that clears what was owed.
  next.platform.system.set_env("APPDATA", t.appdata().string());
  request_deleted_text_purge(next.app.states, next.app.platform.system, next.app.runtime);
  wait_for_deleted_text_purge(next.app.states);
  EXPECT_FALSE(purge_owed(next));
  for (auto word : kCardWords) EXPECT_FALSE(file_holds(file, word)) << word;
}

TEST(DeletedClipText, AFileNeverMarkedOwesNothingAndIsNotCreated) {
  TestApp t;
  // With no database file, the purge answers true and does not create one.
  EXPECT_TRUE(purge_deleted_text(t.platform.system));
  EXPECT_FALSE(fs::exists(t.data_folder() / "tallowby.db"));
  // A library of an older version, without the marker's table.
  exec(t, "INSERT INTO files (path, content, mtime) VALUES ('clipboard://5', 'kept', 5)");
  EXPECT_FALSE(purge_owed(t));
  EXPECT_TRUE(purge_deleted_text(t.platform.system));
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM files"), 1);
}

// Only "clipboard-images" in exact case, followed by at least one non-empty, non-dot segment,
// resolves. Backslashes count as separators. The result is the data folder's clipboard-images
// folder joined with the remaining segments. Everything else answers nullopt.
TEST(ResolveClipImagePath, AcceptsOnlyPlainRelativePaths) {
  TestApp t;
  const fs::path images = t.data_folder() / "clipboard-images";
  struct Row {
    const char* in;
    std::optional<fs::path> out;
  };
  const Row rows[] = {
      {"clipboard-images/2026-12/clip-1.png", images / "2026-12" / "clip-1.png"},
      {"clipboard-images\\2026-12\\clip-1.png", images / "2026-12" / "clip-1.png"},
      {"clipboard-images/", std::nullopt},
      {"clipboard-images", std::nullopt},
      {"clipboard-images/2026-12//clip.png", std::nullopt},
      {"clipboard-images/../tallowby.db", std::nullopt},
      {"clipboard-images/./clip.png", std::nullopt},
      {"clipboard-images/2026-12/", std::nullopt},
      {"Clipboard-images/clip.png", std::nullopt},
      {"other/clip.png", std::nullopt},
      {"/clipboard-images/clip.png", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(resolve_clip_image_path(t.platform.system, row.in), row.out);
  }
}

}  // namespace
}  // namespace tallowby::library
