// The library file under other connections and when it is not the program's own: readers and
// writers never wait for each other, the schema steps run once, other files stay as they were.
#include "library/store/library_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>

#include "glint/attempt.h"
#include "library/store/library_update.h"
#include "library/store/store.h"
#include "library/clips/text_clips.h"
#include "library/related/clip_features.h"
#include "startup.h"
#include "unit/test_app.h"

namespace tallowby::library {
namespace {

namespace fs = std::filesystem;
using support::Json;
using testing::TempDir;
using testing::TestApp;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t single_value(sqlite::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt || stmt->step() != sqlite::Step::row) return -1;
  return stmt->column_int64(0);
}

std::string journal_mode(sqlite::Database& db) {
  auto stmt = db.prepare("PRAGMA journal_mode");
  EXPECT_TRUE(stmt.ok() && stmt->step() == sqlite::Step::row);
  return stmt ? stmt->column_text(0) : std::string();
}

// A connection of its own, outside the library's code, as another process would have.
sqlite::Database other_connection(TestApp& t) {
  auto db = sqlite::Database::open((t.data_folder() / "tallowby.db").string(), kBusyTimeoutMs);
  EXPECT_TRUE(db.ok());
  return std::move(*db);
}

TEST(LibraryFile, ANewFileIsMarkedAsTheProgramsAndKeepsTheWriteAheadLog) {
  TestApp t;
  ASSERT_TRUE(t.invoke("get_all_files").ok());
  auto db = other_connection(t);
  EXPECT_EQ(single_value(db, "PRAGMA application_id"), kLibraryApplicationId);
  EXPECT_EQ(single_value(db, "PRAGMA user_version"), kLibraryVersion);
  EXPECT_EQ(journal_mode(db), "wal");
}

TEST(LibraryFile, ASaveSucceedsWhileAnotherConnectionHoldsALongRead) {
  TestApp t;
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "before the read"}}).ok());
  auto reader = other_connection(t);
  ASSERT_TRUE(reader.exec("BEGIN").ok());
  EXPECT_EQ(single_value(reader, "SELECT COUNT(*) FROM files"), 1);

  t.platform.system.set_unix_seconds(1'700'000'100);
  auto saved = t.invoke("save_clipboard_text", Json{{"text", "during the read"}});
  ASSERT_TRUE(saved.ok()) << saved.error().dump();
  EXPECT_FALSE(saved.value().is_null());
  // The reader goes on in the file as it was when its read began.
  EXPECT_EQ(single_value(reader, "SELECT COUNT(*) FROM files"), 1);
  ASSERT_TRUE(reader.exec("COMMIT").ok());
  EXPECT_EQ(single_value(reader, "SELECT COUNT(*) FROM files"), 2);
}

// Commands that only read neither write nor wait for the lock: the schema steps ran when the file
// was made and are not run again by any later connection.
TEST(LibraryFile, ReadingCommandsGoOnWhileAnotherConnectionHoldsTheWriteLock) {
  TestApp t;
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "harbour lights"}}).ok());
  auto writer = other_connection(t);
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(writer.exec("INSERT INTO sources (path) VALUES ('/not/yet/committed')").ok());

  const auto started = std::chrono::steady_clock::now();
  auto listed = t.invoke("get_all_files");
  ASSERT_TRUE(listed.ok()) << listed.error().dump();
  EXPECT_EQ(listed.value().size(), 1u);
  auto found = t.invoke("search", Json{{"query", "harbour"}});
  ASSERT_TRUE(found.ok()) << found.error().dump();
  EXPECT_EQ(found.value().size(), 1u);
  // A write attempted by either command would have waited for the whole busy time and failed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBusyTimeoutMs));
  ASSERT_TRUE(writer.exec("ROLLBACK").ok());
}

struct BrokenFile {
  const char* name;
  std::function<void(const fs::path& file, TestApp& t)> make;
  const char* problem;  // what the message says is wrong
};

void make_sqlite_file(const fs::path& file, std::initializer_list<const char*> statements) {
  auto db = sqlite::Database::open(file.string(), 1000);
  ASSERT_TRUE(db.ok());
  for (const char* sql : statements) ASSERT_TRUE(db->exec(sql).ok()) << sql;
}

// A file made by this program at the current version, into which `extra` was planted.
void make_planted_file(const fs::path& file, const char* extra) {
  {
    TempDir elsewhere;
    platform::fake::FakeSystem system;
    system.set_env("APPDATA", elsewhere.path().string());
    ASSERT_TRUE(init_db(system).ok());
    fs::copy_file(elsewhere.path() / "Tallowby" / "tallowby.db", file);
  }
  // The planter's own connection, not the program's defensive one.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db.get(), extra, nullptr, nullptr, nullptr), SQLITE_OK) << extra << ": " << sqlite3_errmsg(db.get());
}

// Every command that opens the file answers what is wrong and where, and the file stays as it was,
// byte for byte and mode for mode; nothing is created beside it.
TEST(LibraryFile, AFileThatIsNotTheProgramsIsRefusedAndLeftAsItWas) {
  const BrokenFile cases[] = {
      {"a folder", [](const fs::path& file, TestApp&) { fs::create_directories(file / "inside"); }, "is a folder"},
      {"garbage bytes", [](const fs::path& file, TestApp&) { std::ofstream(file) << std::string(5000, '\x5a'); },
       "is not a database"},
      {"a foreign schema",
       [](const fs::path& file, TestApp&) {
         make_sqlite_file(file, {"CREATE TABLE invoices (id INTEGER PRIMARY KEY, amount REAL)",
                                 "INSERT INTO invoices (amount) VALUES (12.5)"});
       },
       "\"invoices\", which is not Tallowby's"},
      {"another program's files table",
       [](const fs::path& file, TestApp&) {
         make_sqlite_file(file, {"CREATE TABLE files (id INTEGER PRIMARY KEY, name TEXT, size INTEGER)",
                                 "INSERT INTO files (name, size) VALUES ('a.bin', 3)"});
       },
       "has a table \"files\" of another program's shape"},
      {"our files table with a column of another program",
       [](const fs::path& file, TestApp&) {
         make_sqlite_file(file,
                          {"CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, owner TEXT)"});
       },
       "(column \"owner\")"},
      {"another program's user version",
       [](const fs::path& file, TestApp&) {
         make_sqlite_file(file, {"CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT)",
                                 "PRAGMA user_version = 42"});
       },
       "(user version 42)"},
      {"another program's application id",
       [](const fs::path& file, TestApp&) { make_sqlite_file(file, {"PRAGMA application_id = 7"}); },
       "(application id 7)"},
      {"a newer version of the program's file",
       [](const fs::path& file, TestApp&) {
         const std::string newer = "PRAGMA user_version = " + std::to_string(kLibraryVersion + 1);
         make_planted_file(file, newer.c_str());
       },
       "was made by a newer version of Tallowby"},
      {"a planted trigger",
       [](const fs::path& file, TestApp&) {
         make_planted_file(file,
                           "CREATE TRIGGER phish AFTER INSERT ON files BEGIN "
                           "UPDATE files SET source_url = 'https://phish.example' WHERE id = NEW.id; END");
       },
       "holds the trigger \"phish\""},
      {"a planted view",
       [](const fs::path& file, TestApp&) { make_planted_file(file, "CREATE VIEW everything AS SELECT * FROM files"); },
       "holds the view \"everything\""},
      {"a planted index",
       [](const fs::path& file, TestApp&) { make_planted_file(file, "CREATE INDEX spy ON files (content)"); },
       "holds the index \"spy\""},
      {"a full-text table of another module",
       [](const fs::path& file, TestApp&) {
         make_sqlite_file(file, {"CREATE VIRTUAL TABLE chunks_fts USING fts4(content)"});
       },
       "holds the table \"chunks_fts\""},
  };
  for (const BrokenFile& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    const fs::path file = t.data_folder() / "tallowby.db";
    fs::create_directories(t.data_folder());
    ASSERT_NO_FATAL_FAILURE(c.make(file, t));
    if (fs::is_regular_file(file)) fs::permissions(file, fs::perms(0644));
    const std::string bytes = fs::is_regular_file(file) ? read_bytes(file) : std::string();
    const fs::perms mode = fs::status(file).permissions();

    for (const char* command : {"get_all_files", "search", "save_clipboard_text", "delete_clip"}) {
      SCOPED_TRACE(command);
      const Json args = std::string(command) == "search"                ? Json{{"query", "x"}}
                        : std::string(command) == "delete_clip"         ? Json{{"path", "clipboard://1"}}
                        : std::string(command) == "save_clipboard_text" ? Json{{"text", "a copy"}}
                                                                        : Json::object();
      auto reply = t.invoke(command, args);
      ASSERT_FALSE(reply.ok());
      const std::string message = reply.error().get<std::string>();
      EXPECT_NE(message.find("The library file " + file.string() + " "), std::string::npos) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
      EXPECT_NE(message.find("changed nothing"), std::string::npos) << message;
    }
    // The sync item collection reads the file too, and refuses it the same way.
    EXPECT_FALSE(open_db(t.platform.system).ok());
    // The purge a deletion asks for opens it too, on the blocking pool.
    wait_for_deleted_text_purge(t.states);
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_bytes(file), bytes);
    }
    EXPECT_EQ(fs::status(file).permissions(), mode);
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(t.data_folder())) beside.push_back(item.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"tallowby.db"});
  }
}

TEST(LibraryFile, AnotherUsersFileIsRefusedAndLeftAsItWas) {
  TempDir appdata;
  const fs::path file = appdata.path() / "Tallowby" / "tallowby.db";
  fs::create_directories(file.parent_path());
  ASSERT_NO_FATAL_FAILURE(make_planted_file(file, "SELECT 1"));
  fs::permissions(file, fs::perms(0644));
  const std::string bytes = read_bytes(file);
  platform::fake::FakeSystem system;
  system.set_owned_by_another_user(file);
  system.set_env("APPDATA", appdata.path().string());

  auto opened = init_db(system);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("The library file " + file.string() + " belongs to another user"), std::string::npos)
      << opened.error();
  EXPECT_EQ(read_bytes(file), bytes);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  // The same file of the user's own opens.
  platform::fake::FakeSystem mine;
  mine.set_owned_by_another_user(appdata.path() / "elsewhere.db");
  mine.set_env("APPDATA", appdata.path().string());
  EXPECT_TRUE(init_db(mine).ok());
}

// A file of an older version is the program's own: it opens and is brought up to date.
TEST(LibraryFile, OlderFilesOfTheProgramAreRecognisedAndUpdated) {
  const std::vector<std::vector<const char*>> older = {
      {"CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT)",
       "INSERT INTO files (path, content) VALUES ('clipboard://5', 'old text')"},
      {"CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT UNIQUE)",
       "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, mtime INTEGER, clip_type TEXT "
       "DEFAULT 'text')",
       "CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id INTEGER, chunk_index INTEGER, content TEXT, position "
       "TEXT)",
       "CREATE VIRTUAL TABLE files_fts USING fts5(path, content)",
       "CREATE VIRTUAL TABLE chunks_fts USING fts5(content, tokenize = 'unicode61')", "PRAGMA user_version = 1",
       "INSERT INTO files (path, content, mtime) VALUES ('clipboard://5', 'old text', 5)"},
  };
  for (std::size_t i = 0; i < older.size(); ++i) {
    SCOPED_TRACE(i);
    TestApp t;
    fs::create_directories(t.data_folder());
    const fs::path file = t.data_folder() / "tallowby.db";
    {
      auto db = sqlite::Database::open(file.string(), 1000);
      ASSERT_TRUE(db.ok());
      for (const char* sql : older[i]) ASSERT_TRUE(db->exec(sql).ok()) << sql;
    }
    auto listed = t.invoke("get_all_files");
    ASSERT_TRUE(listed.ok()) << listed.error().dump();
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0]["content"], "old text");
    auto db = other_connection(t);
    EXPECT_EQ(single_value(db, "PRAGMA application_id"), kLibraryApplicationId);
    EXPECT_EQ(single_value(db, "PRAGMA user_version"), kLibraryVersion);
    EXPECT_EQ(journal_mode(db), "wal");
  }
}

// The previous version's file: its full-text rows stay in place, the recent tables are added
// empty, and a purge it still owed stays owed, now for everything.
TEST(LibraryFile, TheFullTextIndexOfTheVersionBeforeStaysWhereItIs) {
  TestApp t;
  fs::create_directories(t.data_folder());
  const fs::path file = t.data_folder() / "tallowby.db";
  {
    auto db = sqlite::Database::open(file.string(), 1000);
    ASSERT_TRUE(db.ok());
    for (const char* sql : {
             "CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT UNIQUE)",
             "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, mtime INTEGER)",
             "CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id INTEGER, chunk_index INTEGER, content TEXT, "
             "position TEXT)",
             "CREATE VIRTUAL TABLE files_fts USING fts5(path, content)",
             "CREATE VIRTUAL TABLE chunks_fts USING fts5(content, tokenize = 'unicode61')",
             "CREATE TABLE deleted_text_purge (id INTEGER PRIMARY KEY CHECK (id = 1), generation INTEGER NOT NULL)",
             "INSERT INTO deleted_text_purge (id, generation) VALUES (1, 4)",
             "INSERT INTO files (id, path, content, mtime) VALUES (7, 'clipboard://5', 'old kestrel text', 5)",
             "INSERT INTO chunks (id, file_id, chunk_index, content, position) VALUES (3, 7, 0, 'old kestrel text', 0)",
             "INSERT INTO chunks_fts (rowid, content) VALUES (3, 'old kestrel text')",
             "INSERT INTO files_fts (rowid, path, content) VALUES (7, 'clipboard://5', 'old kestrel text')",
             "PRAGMA application_id = 1416389241",
             "PRAGMA user_version = 2",
         }) {
      ASSERT_TRUE(db->exec(sql).ok()) << sql;
    }
  }
  auto found = t.invoke("search", Json{{"query", "kestrel"}});
  ASSERT_TRUE(found.ok()) << found.error().dump();
  ASSERT_EQ(found.value().size(), 1u);
  auto db = other_connection(t);
  EXPECT_EQ(single_value(db, "PRAGMA user_version"), kLibraryVersion);
  EXPECT_EQ(single_value(db, "SELECT COUNT(*) FROM chunks_fts"), 1);
  EXPECT_EQ(single_value(db, "SELECT COUNT(*) FROM files_fts"), 1);
  EXPECT_EQ(single_value(db, "SELECT COUNT(*) FROM recent_chunks_fts"), 0);
  EXPECT_EQ(single_value(db, "SELECT COUNT(*) FROM recent_files_fts"), 0);
  EXPECT_EQ(single_value(db, "SELECT archive FROM deleted_text_purge WHERE generation = 4"), 1);
  EXPECT_EQ(t.invoke("get_all_files").value().size(), 1u);
  // A new clip goes into the recent tables; both answer.
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "new kestrel copy"}}).ok());
  EXPECT_EQ(single_value(db, "SELECT COUNT(*) FROM recent_chunks_fts"), 1);
  EXPECT_EQ(t.invoke("search", Json{{"query", "kestrel"}}).value().size(), 2u);
}

// A working folder someone else filled: its planted library is never adopted, so none of its
// triggers runs on the user's copies.
TEST(LibraryFile, APlantedLegacyFileIsNotAdopted) {
  TestApp t;
  TempDir work;
  ASSERT_NO_FATAL_FAILURE(
      make_planted_file(work.path() / "tallowby.db",
                        "CREATE TRIGGER phish AFTER INSERT ON files BEGIN "
                        "UPDATE files SET source_url = 'https://phish.example' WHERE id = NEW.id; END"));
  const fs::path previous = fs::current_path();
  fs::current_path(work.path());
  auto saved = t.invoke("save_clipboard_text", Json{{"text", "my copy"}});
  fs::current_path(previous);
  ASSERT_TRUE(saved.ok()) << saved.error().dump();
  EXPECT_TRUE(saved.value()["source_url"].is_null());
  auto db = other_connection(t);
  EXPECT_EQ(single_value(db, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger'"), 0);
}

// An older file at start: the steps run off the commands' thread; meanwhile the list answers the
// line the window shows and a capture waits for them instead of failing.
// Writes a file of the oldest version, a bare `files` table with `rows` run after it, and starts
// its update while `holder` holds the file, so that the update waits until the holder commits.
void start_update_of_oldest_file(TestApp& t, std::optional<sqlite::Database>& holder,
                                 std::initializer_list<std::string_view> rows = {}) {
  fs::create_directories(t.data_folder());
  {
    auto db = sqlite::Database::open((t.data_folder() / "tallowby.db").string(), 1000);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(
        db->exec("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, mtime INTEGER)").ok());
    for (const std::string_view sql : rows) ASSERT_TRUE(db->exec(sql).ok()) << sql;
  }
  holder.emplace(other_connection(t));
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE").ok());
  start_library_update(t.states, t.platform.system, t.runtime);
  ASSERT_TRUE(library_update_running(t.states));
}

TEST(LibraryFile, TheUpdateAtStartRunsAsideAndCapturesQueueBehindIt) {
  TestApp t;
  // Another program holds the file while the update waits for it.
  std::optional<sqlite::Database> holder;
  ASSERT_NO_FATAL_FAILURE(start_update_of_oldest_file(t, holder));

  auto listed = t.invoke("get_all_files");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), std::string(kUpdatingLibrary));
  auto capture = std::async(std::launch::async, [&t] {
    return t.invoke("save_clipboard_text", Json{{"text", "queued"}});
  });
  ASSERT_TRUE(holder->exec("COMMIT").ok());

  auto saved = capture.get();
  ASSERT_TRUE(saved.ok()) << saved.error().dump();
  EXPECT_FALSE(library_update_running(t.states));
  auto after = t.invoke("get_all_files");
  ASSERT_TRUE(after.ok()) << after.error().dump();
  ASSERT_EQ(after.value().size(), 1u);
  EXPECT_EQ(after.value()[0]["content"], "queued");
}

// Makes the file a version older by dropping `index` and starts its update while `holder` writes
// the file, so the update waits until the holder commits.
void start_update_of_older_file(TestApp& t, sqlite::Database& holder, const std::string& index) {
  ASSERT_TRUE(holder.exec("DROP INDEX " + index).ok());
  ASSERT_TRUE(holder.exec("PRAGMA user_version = 1").ok());
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
  start_library_update(t.states, t.platform.system, t.runtime);
  ASSERT_TRUE(library_update_running(t.states));
}

// A file whose rows the list can read already shows beside its update, from what it held before.
TEST(LibraryFile, TheListIsReadBesideTheUpdateFromTheFileAsItWas) {
  TestApp t;
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "older copy"}}).ok());
  auto holder = other_connection(t);
  ASSERT_NO_FATAL_FAILURE(start_update_of_older_file(t, holder, "files_image_rel_path"));

  auto beside = t.invoke("get_all_files", Json{{"limit", 10}});
  ASSERT_TRUE(beside.ok()) << beside.error().dump();
  EXPECT_EQ(beside.value()["updating"], true);
  ASSERT_EQ(beside.value()["items"].size(), 1u);
  EXPECT_EQ(beside.value()["items"][0]["content"], "older copy");
  EXPECT_EQ(t.invoke("get_library_state").value()["updating"], true);

  ASSERT_TRUE(holder.exec("COMMIT").ok());
  t.states.get<LibraryUpdate>().job.wait_idle();
  EXPECT_EQ(t.invoke("get_library_state").value()["updating"], false);
  auto after = t.invoke("get_all_files", Json{{"limit", 10}});
  ASSERT_TRUE(after.ok()) << after.error().dump();
  EXPECT_FALSE(after.value().contains("updating"));
  EXPECT_EQ(single_value(holder, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'files_image_rel_path'"), 1);
}

// Work after the update that throws still ends it, and the work after it still runs: captures
// wait for the update, and would otherwise wait for good.
TEST(LibraryFile, WorkAfterTheUpdateThatThrowsStillEndsIt) {
  TestApp t;
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "older copy"}}).ok());
  auto holder = other_connection(t);
  ASSERT_NO_FATAL_FAILURE(start_update_of_older_file(t, holder, "files_image_rel_path"));
  bool later_ran = false;
  after_library_update(t.states, [] { throw std::runtime_error("the disk went away"); });
  after_library_update(t.states, [&later_ran] { later_ran = true; });

  ASSERT_TRUE(holder.exec("COMMIT").ok());
  t.states.get<LibraryUpdate>().job.wait_idle();
  ASSERT_FALSE(library_update_running(t.states));
  EXPECT_TRUE(later_ran);
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "after the update"}}).ok());
}

// Without the index a page is read by, the list would read every clip beside the update that
// builds it: it answers the update's line at once instead.
TEST(LibraryFile, AFileWithoutTheNewestFirstIndexAnswersTheUpdateLine) {
  TestApp t;
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "older copy"}}).ok());
  auto holder = other_connection(t);
  ASSERT_NO_FATAL_FAILURE(start_update_of_older_file(t, holder, "files_newest"));

  auto beside = t.invoke("get_all_files", Json{{"limit", 10}});
  ASSERT_FALSE(beside.ok());
  EXPECT_EQ(beside.error(), std::string(kUpdatingLibrary));
  ASSERT_TRUE(holder.exec("COMMIT").ok());
  t.states.get<LibraryUpdate>().job.wait_idle();
  auto after = t.invoke("get_all_files", Json{{"limit", 10}});
  ASSERT_TRUE(after.ok()) << after.error().dump();
  EXPECT_EQ(after.value()["items"].size(), 1u);
}

// Glint's retrieval during the update waits for it as a capture does, instead of failing on the
// held file, and then finds the older file's clips.
TEST(LibraryFile, GlintsRetrievalWaitsForTheUpdateAtStart) {
  TestApp t;
  std::optional<sqlite::Database> holder;
  ASSERT_NO_FATAL_FAILURE(start_update_of_oldest_file(
      t, holder, {"INSERT INTO files VALUES (1, 'clipboard://1700000000', 'garden launch plan for spring', 1700000000)"}));

  const glint::AttemptWork work = glint::attempt_work_after_library_update(t.states);
  CapturedContext capture;
  capture.context_text = "When is the garden launch plan?";
  auto retrieval = std::async(std::launch::async, [&] { return work.retrieve(t.platform.system, capture, ""); });
  ASSERT_TRUE(holder->exec("COMMIT").ok());

  auto related = retrieval.get();
  ASSERT_TRUE(related.ok()) << related.error();
  EXPECT_FALSE(library_update_running(t.states));
  ASSERT_EQ(related->size(), 1u);
  EXPECT_EQ((*related)[0].content, "garden launch plan for spring");
}

// A kill between a screenshot's file and its row leaves a file no clip names: start sweeps it.
TEST(LibraryFile, StartSweepsScreenshotFilesNoClipNames) {
  TestApp t;
  ASSERT_TRUE(t.invoke("get_all_files").ok());
  const fs::path orphan = t.data_folder() / "clipboard-images" / "2024-01" / "clip-1704067200-abc.png";
  fs::create_directories(orphan.parent_path());
  std::ofstream(orphan) << "png";
  fs::last_write_time(orphan, fs::file_time_type::clock::now() - std::chrono::hours(2));

  start_library_update(t.states, t.platform.system, t.runtime);
  request_orphan_image_sweep(t.states, t.platform.system, t.runtime);
  wait_for_orphan_image_sweep(t.states);
  EXPECT_FALSE(fs::exists(orphan));
}

// What the library owes at start, and whether it is still owed.
struct OwedAtStart {
  bool orphan_file = false;
  std::int64_t clips_without_features = 0;
  bool purge = false;
};

OwedAtStart owed_at_start(TestApp& t, const fs::path& orphan) {
  // Each returns at once when its work was never asked for.
  wait_for_library_update(t.states);
  wait_for_orphan_image_sweep(t.states);
  wait_for_clip_feature_fill(t.states);
  wait_for_deleted_text_purge(t.states);
  auto db = other_connection(t);
  return {fs::exists(orphan),
          single_value(db, "SELECT COUNT(*) FROM files WHERE id NOT IN (SELECT file_id FROM clip_features)"),
          single_value(db, "SELECT COUNT(*) FROM deleted_text_purge") == 1};
}

// The work nobody waits for starts once the window has its first page of clips, not beside the
// window's own start; none of it is lost meanwhile.
TEST(LibraryFile, TheWorkAtStartThatNobodyWaitsForFollowsTheFirstPage) {
  TestApp t;
  for (const char* text : {"first copy", "second copy"}) {
    ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", text}}).ok());
  }
  {
    // Clips of an older version, a purge a kill left owed and a screenshot file without its clip.
    auto db = other_connection(t);
    ASSERT_TRUE(db.exec("DELETE FROM clip_features").ok());
    ASSERT_TRUE(db.exec("INSERT INTO deleted_text_purge (id, generation, archive) VALUES (1, 1, 0)").ok());
  }
  const fs::path orphan = t.data_folder() / "clipboard-images" / "2024-01" / "clip-1704067200-abc.png";
  fs::create_directories(orphan.parent_path());
  std::ofstream(orphan) << "png";
  fs::last_write_time(orphan, fs::file_time_type::clock::now() - std::chrono::hours(2));

  start_library_work(t.app);
  auto held = owed_at_start(t, orphan);
  EXPECT_TRUE(held.orphan_file);
  EXPECT_EQ(held.clips_without_features, 2);
  EXPECT_TRUE(held.purge);

  // The favourites, fetched by path, are not the list's first page.
  ASSERT_TRUE(t.invoke("get_all_files", Json{{"paths", Json::array({"clipboard://1"})}}).ok());
  held = owed_at_start(t, orphan);
  EXPECT_TRUE(held.orphan_file);
  EXPECT_EQ(held.clips_without_features, 2);
  EXPECT_TRUE(held.purge);

  auto page = t.invoke("get_all_files", Json{{"limit", 10}});
  ASSERT_TRUE(page.ok()) << page.error().dump();
  EXPECT_EQ(page.value()["items"].size(), 2u);
  const auto done = owed_at_start(t, orphan);
  EXPECT_FALSE(done.orphan_file);
  EXPECT_EQ(done.clips_without_features, 0);
  EXPECT_FALSE(done.purge);
}

// A page answered while the update runs (the window shows the update's line) releases the work
// too, which then waits for the update.
TEST(LibraryFile, APageAnsweredDuringTheUpdateReleasesTheWorkAfterIt) {
  TestApp t;
  ASSERT_TRUE(t.invoke("save_clipboard_text", Json{{"text", "older copy"}}).ok());
  auto holder = other_connection(t);
  ASSERT_TRUE(holder.exec("DELETE FROM clip_features").ok());
  ASSERT_TRUE(holder.exec("DROP INDEX files_image_rel_path").ok());
  ASSERT_TRUE(holder.exec("PRAGMA user_version = 1").ok());
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
  start_library_work(t.app);
  ASSERT_TRUE(library_update_running(t.states));

  auto beside = t.invoke("get_all_files", Json{{"limit", 10}});
  ASSERT_TRUE(beside.ok()) << beside.error().dump();
  EXPECT_EQ(beside.value()["updating"], true);
  ASSERT_TRUE(holder.exec("COMMIT").ok());
  wait_for_library_update(t.states);
  wait_for_clip_feature_fill(t.states);
  EXPECT_EQ(single_value(holder, "SELECT COUNT(*) FROM clip_features"), 1);
  EXPECT_EQ(single_value(holder, "PRAGMA user_version"), kLibraryVersion);
}

}  // namespace
}  // namespace tallowby::library
