#include "library/store/library_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "library/clips/clip_context.h"

namespace tallowby::library {

using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kCreateSources =
    "CREATE TABLE IF NOT EXISTS sources (id INTEGER PRIMARY KEY, path TEXT UNIQUE)";
constexpr std::string_view kCreateFiles =
    "CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, mtime INTEGER, "
    "clip_type TEXT DEFAULT 'text', image_rel_path TEXT, image_mime TEXT, image_width INTEGER DEFAULT 0, "
    "image_height INTEGER DEFAULT 0, image_hash TEXT, ocr_status TEXT DEFAULT 'not_applicable', source_app TEXT, "
    "window_title TEXT, source_url TEXT, page_title TEXT, html_fragment TEXT, clipboard_formats TEXT)";
constexpr std::string_view kCreateChunks =
    "CREATE TABLE IF NOT EXISTS chunks (id INTEGER PRIMARY KEY, file_id INTEGER, chunk_index INTEGER, content TEXT, "
    "position TEXT)";
constexpr std::string_view kCreateFilesFts = "CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(path, content)";
constexpr std::string_view kCreateChunksFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(content, tokenize = 'unicode61')";
// New full-text rows go into these small tables beside the two above, and move down in batches,
// so that a purge of recent deletions rewrites only them (see full_text_index.h). Made empty on
// an older file: its rows all stay where they are.
constexpr std::string_view kCreateRecentFilesFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS recent_files_fts USING fts5(path, content)";
constexpr std::string_view kCreateRecentChunksFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS recent_chunks_fts USING fts5(content, tokenize = 'unicode61')";
// What the library owes after a deletion (the text clips' purge). Older versions made it at their
// first deletion, without `archive`; rows they left owe a rewrite of everything.
constexpr std::string_view kCreatePurgeOwed =
    "CREATE TABLE IF NOT EXISTS deleted_text_purge (id INTEGER PRIMARY KEY CHECK (id = 1), generation INTEGER NOT "
    "NULL, archive INTEGER NOT NULL DEFAULT 1)";
constexpr std::string_view kAddPurgeOwedArchive =
    "ALTER TABLE deleted_text_purge ADD COLUMN archive INTEGER NOT NULL DEFAULT 1";
// Without it every delete of a file's chunks scans the whole table. Older versions read a file
// with an extra index as before.
constexpr std::string_view kCreateChunksFileIndex = "CREATE INDEX IF NOT EXISTS chunks_file_id ON chunks (file_id)";
// The page's order of the clip list, newest first: a page of it reads a few hundred entries of
// this index instead of sorting the whole table. On a large older file this is the long step.
constexpr std::string_view kCreateFilesNewestIndex =
    "CREATE INDEX IF NOT EXISTS files_newest ON files (mtime DESC, path)";
// The screenshot clips' files, which every deletion's sweep of orphaned files reads: only those
// rows, not every clip's.
constexpr std::string_view kCreateFilesImageIndex =
    "CREATE INDEX IF NOT EXISTS files_image_rel_path ON files (image_rel_path) WHERE image_rel_path IS NOT NULL";

// What related-copy scoring keeps of each clip (clip_features.h). Older versions never read the
// table. `version` names how the count was worked out: a row of another version is ignored and
// written again.
constexpr std::string_view kCreateClipFeatures =
    "CREATE TABLE IF NOT EXISTS clip_features (file_id INTEGER PRIMARY KEY, path TEXT NOT NULL, version TEXT NOT "
    "NULL, feature_count INTEGER)";

// Files made by older versions lack these columns; each is added only when it is missing.
struct Migration {
  std::string_view column;
  std::string_view statement;
};
constexpr Migration kMigrations[] = {
    {"mtime", "ALTER TABLE files ADD COLUMN mtime INTEGER DEFAULT 0"},
    {"clip_type", "ALTER TABLE files ADD COLUMN clip_type TEXT DEFAULT 'text'"},
    {"image_rel_path", "ALTER TABLE files ADD COLUMN image_rel_path TEXT"},
    {"image_mime", "ALTER TABLE files ADD COLUMN image_mime TEXT"},
    {"image_width", "ALTER TABLE files ADD COLUMN image_width INTEGER DEFAULT 0"},
    {"image_height", "ALTER TABLE files ADD COLUMN image_height INTEGER DEFAULT 0"},
    {"image_hash", "ALTER TABLE files ADD COLUMN image_hash TEXT"},
    {"ocr_status", "ALTER TABLE files ADD COLUMN ocr_status TEXT DEFAULT 'not_applicable'"},
};

// Libraries written with a file's chunks removed before their full-text rows keep rows no chunk
// owns; the program's own writers remove full-text rows first, so one sweep per file does.
constexpr std::string_view kDeleteChunkFtsWithoutChunk =
    "DELETE FROM chunks_fts WHERE rowid NOT IN (SELECT id FROM chunks)";

constexpr std::string_view kReadHeader =
    "SELECT application_id, user_version FROM pragma_application_id(), pragma_user_version()";
constexpr std::string_view kReadSchema = "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_schema";
constexpr std::string_view kReadColumns = "SELECT name FROM pragma_table_info(?1)";

// The program's own tables with the columns any version gave them; `required` are those every
// version had from the start.
struct OwnTable {
  std::string_view name;
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
};

const std::vector<OwnTable>& own_tables() {
  static const std::vector<OwnTable> tables = [] {
    std::vector<OwnTable> out{
        {"sources", {"id", "path"}, {}},
        {"files", {"id", "path", "content"}, {}},
        {"chunks", {"id", "file_id", "chunk_index", "content", "position"}, {}},
        // What the library owes after a deletion (the text clips' purge).
        {"deleted_text_purge", {"id", "generation"}, {"archive"}},
        // What related-copy scoring keeps of each clip.
        {"clip_features", {"file_id", "path", "version", "feature_count"}, {}},
    };
    for (const Migration& migration : kMigrations) out[1].optional.push_back(migration.column);
    for (const ClipContextField& field : kClipContextFields) out[1].optional.push_back(field.name);
    return out;
  }();
  return tables;
}

constexpr std::array<std::string_view, 4> kOwnFullTextTables = {"files_fts", "chunks_fts", "recent_files_fts",
                                                                 "recent_chunks_fts"};
// The tables FTS5 keeps for each full-text table.
constexpr std::array<std::string_view, 5> kFullTextShadowSuffixes = {"_data", "_idx", "_content", "_docsize",
                                                                     "_config"};
constexpr std::array<std::string_view, 3> kOwnIndexes = {"chunks_file_id", "files_newest", "files_image_rel_path"};

const OwnTable* find_own_table(std::string_view name) {
  for (const OwnTable& table : own_tables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

bool is_own_full_text_table(std::string_view name) {
  return std::find(kOwnFullTextTables.begin(), kOwnFullTextTables.end(), name) != kOwnFullTextTables.end();
}

bool is_full_text_shadow_table(std::string_view name) {
  for (std::string_view table : kOwnFullTextTables) {
    if (!name.starts_with(table)) continue;
    const std::string_view suffix = name.substr(table.size());
    if (std::find(kFullTextShadowSuffixes.begin(), kFullTextShadowSuffixes.end(), suffix) !=
        kFullTextShadowSuffixes.end()) {
      return true;
    }
  }
  return false;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::string sql;
};

// A read that failed: a file of garbage answers "not a database" at its first read.
Result<LibraryFileCheck> read_failure(sqlite::Database& db) {
  const int code = db.error_code();
  if (code == SQLITE_NOTADB) return LibraryFileCheck{LibraryFileKind::refused, "is not a database"};
  if (code == SQLITE_CORRUPT)
    return LibraryFileCheck{LibraryFileKind::refused, "is damaged (" + db.error_message() + ")"};
  return fail(db.error_message());
}

// Why `object` is not one of the program's own; nullopt when it is.
std::optional<std::string> foreign_object(const SchemaObject& object) {
  if (object.type == "trigger" || object.type == "view") {
    return "holds the " + object.type + " " + quoted(object.name) + ", which Tallowby never makes";
  }
  // Kept by SQLite itself (statistics, the uniqueness indexes of the tables' own columns).
  if (object.name.starts_with("sqlite_")) return std::nullopt;
  if (object.type == "table") {
    if (find_own_table(object.name) || is_full_text_shadow_table(object.name)) {
      if (!lower_ascii(object.sql).starts_with("create virtual table")) return std::nullopt;
    } else if (is_own_full_text_table(object.name)) {
      // Only FTS5 tables: another module could run code of its own on every query.
      if (lower_ascii(object.sql).find("using fts5(") != std::string::npos) return std::nullopt;
    }
    return "holds the table " + quoted(object.name) + ", which is not Tallowby's";
  }
  if (object.type == "index") {
    const bool own_index = std::find(kOwnIndexes.begin(), kOwnIndexes.end(), object.name) != kOwnIndexes.end();
    if (own_index && find_own_table(object.table)) return std::nullopt;
    return "holds the index " + quoted(object.name) + ", which is not Tallowby's";
  }
  return "holds " + quoted(object.name) + ", which is not Tallowby's";
}

// Why the table's columns are not those of the program's table; nullopt when they are.
Result<std::optional<std::string>> foreign_columns(sqlite::Database& db, const OwnTable& table) {
  auto stmt = db.prepare(kReadColumns);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, table.name);
  std::set<std::string> names;
  for (sqlite::Step step; (step = stmt->step()) != sqlite::Step::done;) {
    if (step == sqlite::Step::error) return fail(stmt->error_message());
    names.insert(stmt->column_text(0));
  }
  const std::string shape = "has a table " + quoted(table.name) + " of another program's shape";
  for (std::string_view column : table.required) {
    if (!names.contains(std::string(column)))
      return std::optional<std::string>(shape + " (no column " + quoted(column) + ")");
  }
  for (const std::string& name : names) {
    const bool known = std::find(table.required.begin(), table.required.end(), name) != table.required.end() ||
                       std::find(table.optional.begin(), table.optional.end(), name) != table.optional.end();
    if (!known) return std::optional<std::string>(shape + " (column " + quoted(name) + ")");
  }
  return std::optional<std::string>();
}

LibraryFileCheck refused(std::string problem) { return {LibraryFileKind::refused, std::move(problem)}; }

std::set<std::string> own_names_present(const std::vector<SchemaObject>& objects) {
  std::set<std::string> names;
  for (const SchemaObject& object : objects) names.insert(object.name);
  return names;
}

// A file at the current version holds every table and index the steps make.
bool holds_whole_schema(const std::set<std::string>& names) {
  for (std::string_view table : {"sources", "files", "chunks", "files_fts", "chunks_fts", "recent_files_fts",
                                 "recent_chunks_fts", "deleted_text_purge", "clip_features"}) {
    if (!names.contains(std::string(table))) return false;
  }
  for (std::string_view index : kOwnIndexes) {
    if (!names.contains(std::string(index))) return false;
  }
  return true;
}

}  // namespace

Result<LibraryFileCheck> check_library_file(sqlite::Database& db) {
  auto header = db.prepare(kReadHeader);
  if (!header) return read_failure(db);
  if (header->step() != sqlite::Step::row) return read_failure(db);
  const std::int64_t application_id = header->column_int64(0);
  const std::int64_t version = header->column_int64(1);

  auto schema = db.prepare(kReadSchema);
  if (!schema) return read_failure(db);
  std::vector<SchemaObject> objects;
  for (sqlite::Step step; (step = schema->step()) != sqlite::Step::done;) {
    if (step == sqlite::Step::error) return read_failure(db);
    objects.push_back({schema->column_text(0), schema->column_text(1), schema->column_text(2), schema->column_text(3)});
  }

  if (application_id != 0 && application_id != kLibraryApplicationId) {
    return refused("is another program's database (application id " + std::to_string(application_id) + ")");
  }
  if (application_id == kLibraryApplicationId && version > kLibraryVersion) {
    return refused("was made by a newer version of Tallowby");
  }
  // Older versions never marked the file: a higher version there is another program's numbering.
  if (application_id == 0 && (version < 0 || version > kLastUnmarkedVersion)) {
    return refused("is another program's database (user version " + std::to_string(version) + ")");
  }
  for (const SchemaObject& object : objects) {
    if (auto problem = foreign_object(object)) return refused(std::move(*problem));
  }
  for (const SchemaObject& object : objects) {
    if (object.type != "table") continue;
    const OwnTable* table = find_own_table(object.name);
    if (!table) continue;
    auto columns = foreign_columns(db, *table);
    if (!columns) return fail(columns.error());
    if (*columns) return refused(std::move(**columns));
  }
  const bool current = application_id == kLibraryApplicationId && version == kLibraryVersion &&
                       holds_whole_schema(own_names_present(objects));
  return LibraryFileCheck{current ? LibraryFileKind::current : LibraryFileKind::outdated, {}};
}

std::string refused_library_text(const std::string& path, const std::string& problem) {
  return "The library file " + path + " " + problem +
         ". Tallowby changed nothing in it and saves no copies; move it away and start Tallowby again.";
}

namespace {

constexpr std::string_view kMarkApplication = "PRAGMA application_id = 1416389241";
static_assert(kLibraryApplicationId == 1416389241);
constexpr std::string_view kMarkVersion = "PRAGMA user_version = 4";
static_assert(kLibraryVersion == 4);
constexpr std::string_view kReadVersion = "PRAGMA user_version";
constexpr std::string_view kReadColumnsOfFiles = "SELECT name FROM pragma_table_info('files')";
// 1 when an older version's table of what is owed is there without `archive`.
constexpr std::string_view kPurgeOwedLacksArchive =
    "SELECT COUNT(*) > 0 AND COALESCE(SUM(name = 'archive'), 0) = 0 FROM pragma_table_info('deleted_text_purge')";

Status<> step_failed(std::string_view what, const std::string& error) {
  return fail("could not bring the library up to date (" + std::string(what) + "): " + error);
}

}  // namespace

Status<> bring_library_up_to_date(sqlite::Database& db) {
  // First, so that other connections read and write beside the long steps instead of waiting.
  keep_write_ahead_log(db);
  // One write transaction for every step, so a reader meets the file before or after, and the
  // busy timeout is waited once, not once per statement.
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return step_failed("begin", transaction.error());
  std::int64_t version = 0;
  if (auto read = db.prepare(kReadVersion); read && read->step() == sqlite::Step::row) version = read->column_int64(0);

  // Before the tables are made: the table of what is owed may be one an older version made.
  bool purge_owed_lacks_archive = false;
  if (auto read = db.prepare(kPurgeOwedLacksArchive); read && read->step() == sqlite::Step::row) {
    purge_owed_lacks_archive = read->column_int64(0) != 0;
  }
  for (auto create : {kCreateSources, kCreateFiles, kCreateChunks, kCreateFilesFts, kCreateChunksFts,
                      kCreateRecentFilesFts, kCreateRecentChunksFts, kCreatePurgeOwed, kCreateClipFeatures}) {
    if (auto done = db.exec(create); !done) return step_failed("tables", done.error());
  }
  std::set<std::string> names;
  if (auto info = db.prepare(kReadColumnsOfFiles)) {
    while (info->step() == sqlite::Step::row) names.insert(info->column_text(0));
  }
  for (const Migration& migration : kMigrations) {
    if (names.contains(std::string(migration.column))) continue;
    if (auto done = db.exec(migration.statement); !done) return step_failed("columns", done.error());
  }
  for (const ClipContextField& field : kClipContextFields) {
    if (names.contains(std::string(field.name))) continue;
    if (auto done = db.exec("ALTER TABLE files ADD COLUMN " + std::string(field.name) + " TEXT"); !done) {
      return step_failed("columns", done.error());
    }
  }
  // After the columns, which the indexes name.
  for (auto create : {kCreateChunksFileIndex, kCreateFilesNewestIndex, kCreateFilesImageIndex}) {
    if (auto done = db.exec(create); !done) return step_failed("indexes", done.error());
  }
  if (version < 1) {
    if (auto done = db.exec(kDeleteChunkFtsWithoutChunk); !done) return step_failed("full-text rows", done.error());
  }
  // Quick at any size: the archive keeps every row it holds.
  if (purge_owed_lacks_archive) {
    if (auto done = db.exec(kAddPurgeOwedArchive); !done) return step_failed("purge record", done.error());
  }
  for (auto mark : {kMarkApplication, kMarkVersion}) {
    if (auto done = db.exec(mark); !done) return step_failed("mark", done.error());
  }
  if (auto committed = transaction->commit(); !committed) return step_failed("commit", committed.error());
  return support::ok();
}

Status<> sync_every_commit(sqlite::Database& db) { return db.exec("PRAGMA synchronous = FULL"); }

void keep_write_ahead_log(sqlite::Database& db) {
  {
    auto mode = db.prepare("PRAGMA journal_mode");
    if (!mode || mode->step() != sqlite::Step::row || mode->column_text(0) == "wal") return;
  }
  (void)db.exec("PRAGMA journal_mode = WAL");
}

}  // namespace tallowby::library
