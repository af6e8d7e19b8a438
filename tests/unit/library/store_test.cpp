// The data folder, the schema and its migrations, the row rules of get_all_files and FileEntry's JSON.
#include "library/store/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "library/store/library_file.h"
#include "test_app.h"

namespace tallowby::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

// Looks up only the five library tables by name, so the shadow tables that fts5 creates for each
// full-text table do not count. The names come back sorted.
std::vector<std::string> table_names(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                         "('sources','files','chunks','files_fts','chunks_fts') ORDER BY name");
  EXPECT_TRUE(stmt.ok());
  return collect_rows<std::string>(*stmt, [](const sqlite::Statement& r) { return r.text_if_text(0); });
}

TEST(Store, FirstStartCreatesTheFolderTheFileAndFiveTables) {
  TestApp t;
  // This first read alone creates the folder, the file and the schema.
  auto files = get_all_files(t.platform.system);
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());
  EXPECT_TRUE(fs::is_regular_file(t.data_folder() / "tallowby.db"));
  auto db = open_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(table_names(*db), (std::vector<std::string>{"chunks", "chunks_fts", "files", "files_fts", "sources"}));
}

TEST(Store, DataFolderFollowsAppdataThenXdgThenHome) {
  platform::fake::FakeSystem system;
  // std::nullopt unsets the variable in the fake system.
  system.set_env("APPDATA", std::nullopt);
  system.set_env("XDG_DATA_HOME", "/x/data");
  system.set_env("HOME", "/home/u");
  // With APPDATA unset, XDG_DATA_HOME is used as it stands. Without it, HOME plus .local/share is
  // used, and without HOME, the working folder ".".
  EXPECT_EQ(app_data_base(system), fs::path("/x/data"));
  system.set_env("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(app_data_base(system), fs::path("/home/u/.local/share"));
  system.set_env("HOME", std::nullopt);
  EXPECT_EQ(app_data_base(system), fs::path("."));
  // Set again, APPDATA is used as the base directly.
  system.set_env("APPDATA", "/a");
  EXPECT_EQ(app_data_base(system), fs::path("/a"));
}

// Where the library lies is only looked up; the folder is made, and made private, only when asked.
TEST(Store, LookingUpTheLibraryChangesNothingAndPreparingMakesAPrivateFolder) {
  TempDir appdata;
  platform::fake::FakeSystem system;
  system.set_env("APPDATA", appdata.path().string());
  const fs::path folder = appdata.path() / "Tallowby";
  // Both paths are computed without touching the disk, and the folder still does not exist
  // afterwards.
  EXPECT_EQ(data_folder_path(system), folder);
  EXPECT_EQ(library_file_path(system), folder / "tallowby.db");
  EXPECT_FALSE(fs::exists(folder));

  EXPECT_EQ(prepare_data_folder(system), folder);
  ASSERT_TRUE(fs::is_directory(folder));
  // Only the owner may enter, read or write the folder.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms(0700));
  // Preparing makes the folder only; the database file is not created here.
  EXPECT_FALSE(fs::exists(library_file_path(system)));
}

TEST(Store, OlderFileGainsEveryColumnAndOldRowsReadWithDefaults) {
  TestApp t;
  fs::create_directories(t.data_folder());
  {
    auto db = sqlite::Database::open((t.data_folder() / "tallowby.db").string(), 1000);
    ASSERT_TRUE(db.ok());
    // A files table from an older version, with three columns and one clip row.
    ASSERT_TRUE(db->exec("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT)").ok());
    ASSERT_TRUE(db->exec("INSERT INTO files (path, content) VALUES ('clipboard://5', 'old text')").ok());
  }
  // Opening adds each missing column in place and keeps the existing row.
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  auto info = db->prepare("PRAGMA table_info(files)");
  ASSERT_TRUE(info.ok());
  auto names = collect_rows<std::string>(*info, [](const sqlite::Statement& r) { return r.text_if_text(1); });
  for (const char* column : {"mtime", "clip_type", "image_rel_path", "image_mime", "image_width", "image_height",
                             "image_hash", "ocr_status", "source_app", "window_title", "source_url", "page_title",
                             "html_fragment", "clipboard_formats"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), column), names.end()) << column;
  }
  auto files = get_all_files(t.platform.system);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  FileEntry expected = new_file_entry("clipboard://5", "old text", 0);
  // The old row reads like a new entry with mtime 0 and every added field at its default.
  EXPECT_EQ(files->front(), expected);
}

TEST(Store, FullTextRowsNoChunkOwnsGoOnceWhenAnOlderFileIsFirstOpened) {
  TestApp t;
  fs::create_directories(t.data_folder());
  auto count = [](sqlite::Database& db, const char* sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.ok() && stmt->step() == sqlite::Step::row) << sql;
    return stmt.ok() ? stmt->column_int64(0) : -1;
  };
  {
    // An older version removed a file's chunks before their full-text rows: row 2 has no chunk.
    auto db = sqlite::Database::open((t.data_folder() / "tallowby.db").string(), 1000);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id INTEGER, chunk_index INTEGER, "
                         "content TEXT, position TEXT)").ok());
    ASSERT_TRUE(db->exec("CREATE VIRTUAL TABLE chunks_fts USING fts5(content, tokenize = 'unicode61')").ok());
    ASSERT_TRUE(db->exec("INSERT INTO chunks (id, file_id, chunk_index, content) VALUES (1, 1, 0, 'kept word')").ok());
    // Chunk 1 owns full-text row 1; row 2 is owned by no chunk.
    ASSERT_TRUE(db->exec("INSERT INTO chunks_fts (rowid, content) VALUES (1, 'kept word'), (2, 'stray word')").ok());
    // user_version 0 marks a file made before the clean-up step was recorded.
    EXPECT_EQ(count(*db, "PRAGMA user_version"), 0);
  }
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  // Only row 1 still matches: the unowned row was deleted on open, and the version was raised to
  // record that.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'word'"), 1);
  EXPECT_EQ(count(*db, "PRAGMA user_version"), kLibraryVersion);

  // Once recorded, the step does not run again: opening the file only reads it.
  ASSERT_TRUE(db->exec("INSERT INTO chunks_fts (rowid, content) VALUES (3, 'stray word')").ok());
  ASSERT_TRUE(t.invoke("search", support::Json{{"query", "word"}}).ok());
  auto reopened = init_db(t.platform.system);
  ASSERT_TRUE(reopened.ok());
  // The stray row added after the step ran survives a search and a later open, so "word" now
  // matches two rows.
  EXPECT_EQ(count(*reopened, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'word'"), 2);

  // A new file starts with the step recorded.
  TestApp fresh;
  auto made = init_db(fresh.platform.system);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(count(*made, "PRAGMA user_version"), kLibraryVersion);
}

TEST(Store, ListSkipsUnreadableRowsAndKeepsBytewisePathOrder) {
  TestApp t;
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  // Five rows go in. The one with NULL content and the one with a real-valued mtime are skipped by
  // the list.
  ASSERT_TRUE(db->exec("INSERT INTO files (path, content, mtime) VALUES "
                       "('clipboard://20', 'b', 20), ('clipboard-image://10-ab', 'a', 10), "
                       "('clipboard://30', NULL, 30), ('/docs/a.txt', 'doc', 1), ('clipboard://40', 'x', 4.5)")
                  .ok());
  auto files = get_all_files(t.platform.system);
  ASSERT_TRUE(files.ok());
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/docs/a.txt", "clipboard-image://10-ab", "clipboard://20"}));
}

TEST(Store, RowsAreFoundThroughIndexesAlsoInOlderFiles) {
  struct Case {
    const char* name;
    const char* older_table;  // a file from a version without the index, or without its column
    const char* query;
    const char* index;
  };
  // Each older table lacks the index, or even the column the index covers. Opening must add both,
  // so that the query uses the index.
  const Case cases[] = {
      {"a file's chunks",
       "CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id INTEGER, chunk_index INTEGER, content TEXT, position "
       "TEXT)",
       "DELETE FROM chunks WHERE file_id = ?1", "USING INDEX chunks_file_id"},
      {"the screenshot clips' files, the column added on open",
       "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, mtime INTEGER)",
       "SELECT image_rel_path FROM files WHERE image_rel_path IS NOT NULL",
       "USING COVERING INDEX files_image_rel_path"},
  };
  for (const auto& c : cases) {
    TestApp t;
    fs::create_directories(t.data_folder());
    {
      auto db = sqlite::Database::open((t.data_folder() / "tallowby.db").string(), 1000);
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(db->exec(c.older_table).ok()) << c.name;
    }
    auto db = init_db(t.platform.system);
    ASSERT_TRUE(db.ok()) << c.name;
    auto plan = db->prepare(std::string("EXPLAIN QUERY PLAN ") + c.query);
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    // Column 3 of EXPLAIN QUERY PLAN is each step's text. The plan must have exactly one step, and
    // that step must name the index.
    auto steps = collect_rows<std::string>(*plan, [](const sqlite::Statement& r) { return r.text_if_text(3); });
    ASSERT_EQ(steps.size(), 1u) << c.name;
    EXPECT_NE(steps[0].find(c.index), std::string::npos) << c.name << ": " << steps[0];
    // A second start finds the index in place.
    EXPECT_TRUE(init_db(t.platform.system).ok()) << c.name;
  }
}

TEST(Store, ListAsTextIsTheListsJsonByteForByte) {
  TestApp t;
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  // Texts that test JSON escaping: quotes, a backslash, control characters, DEL, multi-byte
  // characters, ill-formed bytes and the empty text. The explicit length 35 keeps the NUL and
  // everything after it in the third text.
  const std::string tricky[] = {
      "plain",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x1f\b\f\n\r\t and a NUL \0 inside", 35),
      "delete \x7f stays",
      "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80",
      "ill-formed \xff\xfe and \xe2\x82 cut",
      "",
  };
  auto insert = db->prepare("INSERT INTO files (path, content, mtime, source_app, window_title, clipboard_formats) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  ASSERT_TRUE(insert.ok());
  std::int64_t n = 0;
  for (const std::string& text : tricky) {
    insert->reset();
    ++n;
    // Negative times -1 to -7 are listed as well.
    insert->bind(1, "clipboard://" + std::to_string(n)).bind(2, text).bind(3, -n);
    // Odd rows carry source_app and even rows bind NULL, so both forms of a context field get
    // serialised.
    insert->bind(4, n % 2 ? std::optional<std::string>(text) : std::nullopt).bind(5, "w").bind(6, R"(["a"])");
    ASSERT_TRUE(insert->run().ok());
  }
  // Rows the list skips: NULL content, a real mtime, a number where a context text belongs.
  ASSERT_TRUE(db->exec("INSERT INTO files (path, content, mtime) VALUES ('clipboard://90', NULL, 1), "
                       "('clipboard://91', 'x', 1.5)")
                  .ok());
  // A blob where a context text belongs makes this row unreadable for the list.
  ASSERT_TRUE(db->exec("INSERT INTO files (path, content, mtime, page_title) VALUES ('clipboard://92', 'x', 1, X'07')").ok());

  auto entries = get_all_files(t.platform.system);
  auto text = get_all_files_json(t.platform.system);
  ASSERT_TRUE(entries.ok());
  ASSERT_TRUE(text.ok());
  // Only the seven inserted rows are listed; the three rows added just above are skipped.
  EXPECT_EQ(entries->size(), std::size(tricky));
  // The text answer must equal the compact JSON of the parsed entries byte for byte, and the
  // command's reply, dumped the same way, must equal it too.
  EXPECT_EQ(*text, support::dump_compact(to_json(*entries)));
  EXPECT_EQ(support::dump_compact(t.invoke("get_all_files").value()), *text);
}

TEST(Store, TextClipJsonHasEveryKeyInOrder) {
  const FileEntry entry = new_file_entry("clipboard://1700000000", "hello \"x\"", 1700000000);
  // The keys come in a fixed order. A text clip has zero image size, ocr_status "not_applicable"
  // and null for each context field.
  EXPECT_EQ(support::dump_compact(to_json(entry)),
            R"({"path":"clipboard://1700000000","content":"hello \"x\"","mtime":1700000000,"clip_type":"text",)"
            R"("image_width":0,"image_height":0,"ocr_status":"not_applicable","source_app":null,"window_title":null,)"
            R"("source_url":null,"page_title":null,"html_fragment":null,"clipboard_formats":null})");
}

TEST(Store, ClipFilterPicksOnlyClipPaths) {
  TestApp t;
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  // 'clipboard-notes.txt' starts like a clip path but is not one.
  ASSERT_TRUE(db->exec("INSERT INTO files (path, content, mtime) VALUES ('clipboard://1', 'a', 1), "
                       "('clipboard-image://2-ff', 'b', 2), ('clipboard-notes.txt', 'c', 3), ('CLIPBOARD://4', 'd', 4)")
                  .ok());
  // kClipFilter is spliced into the WHERE clause as SQL text.
  auto stmt = db->prepare("SELECT path FROM files WHERE " + std::string(kClipFilter) + " ORDER BY id");
  ASSERT_TRUE(stmt.ok());
  auto paths = collect_rows<std::string>(*stmt, [](const sqlite::Statement& r) { return r.text_if_text(0); });
  // LIKE folds ASCII case, so the upper-case scheme counts as a clip too.
  EXPECT_EQ(paths, (std::vector<std::string>{"clipboard://1", "clipboard-image://2-ff", "CLIPBOARD://4"}));
}

// The legacy file is looked up relative to the working folder.
class WorkingFolder {
 public:
  // Changes the working folder of the whole process, and restores the saved one when the object
  // goes out of scope.
  explicit WorkingFolder(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// A database of an older version in `folder`: one clip, "legacy", and no context columns.
void write_legacy_database(const fs::path& folder) {
  // The ASSERTs here only return from this void helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test when one fails.
  auto legacy = sqlite::Database::open((folder / "tallowby.db").string(), 1000);
  ASSERT_TRUE(legacy.ok());
  ASSERT_TRUE(legacy->exec("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, mtime INTEGER)").ok());
  ASSERT_TRUE(legacy->exec("INSERT INTO files (path, content, mtime) VALUES ('clipboard://9', 'legacy', 9)").ok());
}

TEST(Store, LegacyFileIsCopiedWholeOnceAndThenIgnored) {
  TestApp t;
  TempDir work;
  ASSERT_NO_FATAL_FAILURE(write_legacy_database(work.path()));
  WorkingFolder cwd(work.path());
  // With no database in the data folder yet, the first read copies the legacy file in.
  auto files = get_all_files(t.platform.system);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().content, "legacy");
  // The legacy file itself stays where it was.
  EXPECT_TRUE(fs::exists(work.path() / "tallowby.db"));

  // No temporary copy is left beside the database.
  for (const auto& item : fs::directory_iterator(t.data_folder())) {
    // The database must be the only entry in the data folder, so a temporary copy under any other
    // name would fail this check.
    EXPECT_EQ(item.path().filename(), "tallowby.db");
  }

  // With a database in the data folder, the legacy file plays no part.
  {
    auto db = init_db(t.platform.system);
    ASSERT_TRUE(db.ok());
    // The library's own database is emptied. If the legacy file were copied in again, its clip
    // would reappear.
    ASSERT_TRUE(db->exec("DELETE FROM files").ok());
  }
  files = get_all_files(t.platform.system);
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());
}

// Another user's legacy file in the working folder is never adopted: the library starts empty.
TEST(Store, AnotherUsersLegacyFileIsNotAdopted) {
  TestApp t;
  TempDir work;
  ASSERT_NO_FATAL_FAILURE(write_legacy_database(work.path()));
  // The fake system reports this file as owned by another user.
  t.platform.system.set_owned_by_another_user(work.path() / "tallowby.db");
  WorkingFolder cwd(work.path());
  auto files = get_all_files(t.platform.system);
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());
  // The other user's file is left untouched.
  EXPECT_TRUE(fs::exists(work.path() / "tallowby.db"));
}

// Run from `work`, the library opens the legacy clip, and the data folder holds the database
// alone, open to its owner only.
void expect_only_the_private_legacy_copy(TestApp& t, const fs::path& work) {
  WorkingFolder cwd(work);
  auto files = get_all_files(t.platform.system);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().content, "legacy");
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(t.data_folder())) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"tallowby.db"});
  // Mode 0600, whatever mode the legacy file has.
  EXPECT_EQ(fs::status(t.data_folder() / "tallowby.db").permissions() & fs::perms::mask, fs::perms(0600));
}

TEST(Store, ALegacyCopyLeftByAKilledRunIsRemovedAndTheNewCopyIsPrivate) {
  TestApp t;
  TempDir work;
  ASSERT_NO_FATAL_FAILURE(write_legacy_database(work.path()));
  // The legacy file is readable by everyone, yet the copy must still end up with mode 0600.
  fs::permissions(work.path() / "tallowby.db", fs::perms(0644));
  // Half-written copies of earlier runs: one killed long ago, one just now.
  fs::create_directories(t.data_folder());
  for (const char* name : {".tallowby.db.copy-4242", ".tallowby.db.copy-4343"}) {
    std::ofstream(t.data_folder() / name) << "partial";
  }
  // One partial copy is two hours old and the other is fresh. The check after the run finds
  // neither of them left.
  fs::last_write_time(t.data_folder() / ".tallowby.db.copy-4242",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));

  ASSERT_NO_FATAL_FAILURE(expect_only_the_private_legacy_copy(t, work.path()));
}

// Where no hard link can be made the copy is renamed into place, and a partial copy under this
// process's own id is written afresh; either way the database is whole, private and alone.
TEST(Store, TheLegacyCopyArrivesWholeWithOrWithoutHardLinks) {
  for (const bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    TestApp t;
    TempDir work;
    ASSERT_NO_FATAL_FAILURE(write_legacy_database(work.path()));
    t.platform.system.set_hard_links(hard_links);
    // The fake process id matches the suffix of the partial copy below, so that copy counts as
    // this process's own leftover.
    t.platform.system.set_process_id(5151);
    fs::create_directories(t.data_folder());
    std::ofstream(t.data_folder() / ".tallowby.db.copy-5151") << "partial";
    ASSERT_NO_FATAL_FAILURE(expect_only_the_private_legacy_copy(t, work.path()));
  }
}

TEST(Store, AnUnopenableDatabaseIsTheCommandsErrorNotACrash) {
  TestApp t;
  fs::create_directories(t.data_folder() / "tallowby.db");  // a folder where the file should be
  auto reply = t.invoke("get_all_files");
  ASSERT_FALSE(reply.ok());
  // The failure comes back as the command's error string.
  EXPECT_TRUE(reply.error().is_string());
}

}  // namespace
}  // namespace tallowby::library
