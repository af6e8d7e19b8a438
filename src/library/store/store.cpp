#include "library/store/store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <system_error>

#include "library/store/library_file.h"
#include "support/json_text.h"
#include "support/private_files.h"

namespace tallowby::library {

namespace fs = std::filesystem;
using support::fail;
using support::OrderedJson;
using support::Result;
using support::Status;

namespace {

OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

bool is_own_library_file(const fs::path& path) {
  auto db = sqlite::Database::open(path.string(), kBusyTimeoutMs);
  if (!db) return false;
  auto check = check_library_file(*db);
  return check && check->kind != LibraryFileKind::refused;
}

std::string legacy_copy_prefix(const fs::path& target) { return "." + target.filename().string() + ".copy-"; }

// Removes temporary copies beside `target`: those of earlier runs that were killed midway, and,
// once `target` exists, every one (a copier still running would fail to link it in anyway).
// A copy written to within the last minute may belong to a copier that is still running.
void remove_legacy_copies(const fs::path& target, const fs::path& keep, bool only_stale) {
  constexpr auto kStaleAfter = std::chrono::minutes(1);
  const std::string prefix = legacy_copy_prefix(target);
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& item : fs::directory_iterator(target.parent_path(), ec)) {
    const fs::path& path = item.path();
    if (!path.filename().string().starts_with(prefix) || path == keep) continue;
    std::error_code item_ec;
    if (only_stale) {
      const auto written = fs::last_write_time(path, item_ec);
      if (item_ec || now - written < kStaleAfter) continue;
    }
    fs::remove(path, item_ec);
  }
}

// Copies the legacy file so that the data folder never holds a half-written database:
// the copy goes to a temporary file beside the target and is linked into place only when whole.
void copy_legacy_file(const platform::System& system, const fs::path& legacy, const fs::path& target) {
  std::error_code ec;
  const fs::path temp = target.parent_path() / (legacy_copy_prefix(target) + std::to_string(system.process_id()));
  remove_legacy_copies(target, temp, true);
  fs::remove(temp, ec);
  if (!fs::copy_file(legacy, temp, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(temp, ec);
    return;
  }
  // The copy takes the legacy file's mode; the database is the owner's alone.
  support::restrict_to_owner(temp, ec);
  // A file someone left in the working folder is adopted only when it is the program's own: the
  // copy, which nobody else can change now, is what is looked at.
  if (!is_own_library_file(temp)) {
    fs::remove(temp, ec);
    return;
  }
  // The link fails when the target appeared meanwhile, so a database made by another process is kept.
  if (!system.link_without_replace(temp, target)) {
    // Filesystems without hard links: a rename, still atomic, only when nothing is there yet.
    if (!fs::exists(target, ec)) fs::rename(temp, target, ec);
  }
  fs::remove(temp, ec);
  if (fs::exists(target, ec)) remove_legacy_copies(target, temp, false);
}

}  // namespace

FileEntry new_file_entry(std::string path, std::string content, std::int64_t mtime) {
  FileEntry entry;
  entry.path = std::move(path);
  entry.content = std::move(content);
  entry.mtime = mtime;
  return entry;
}

OrderedJson to_json(const FileEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["path"] = e.path;
  j["content"] = e.content;
  j["mtime"] = e.mtime;
  j["clip_type"] = e.clip_type;
  j["image_width"] = e.image_width;
  j["image_height"] = e.image_height;
  j["ocr_status"] = e.ocr_status;
  for (const ClipContextField& field : kClipContextFields) j[field.name] = optional_text(e.context.*field.member);
  return j;
}

OrderedJson to_json(const std::vector<FileEntry>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

fs::path app_data_base(const platform::System& system) {
  if (auto appdata = system.env("APPDATA")) return fs::path(*appdata);
  if (auto xdg = system.env("XDG_DATA_HOME"); xdg && !xdg->empty()) return fs::path(*xdg);
  if (auto home = system.env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return fs::path(".");
}

fs::path data_folder_path(const platform::System& system) { return app_data_base(system) / kDataFolderName; }

fs::path library_file_path(const platform::System& system) { return data_folder_path(system) / kDatabaseFileName; }

fs::path prepare_data_folder(const platform::System& system) {
  const fs::path folder = data_folder_path(system);
  std::error_code ec;
  support::create_private_folders(folder, ec);
  // A data folder made by an older version may be open to every user.
  support::restrict_to_owner(folder, ec);
  const fs::path database = folder / kDatabaseFileName;
  const fs::path legacy = fs::path(kDatabaseFileName);
  fs::file_status status = fs::status(database, ec);
  if (ec || !fs::exists(status)) {
    if (fs::is_regular_file(legacy, ec) && system.owned_by_current_user(legacy))
      copy_legacy_file(system, legacy, database);
  }
  return folder;
}

namespace {

// What stands at the library's path and cannot be opened as the user's own file; nullopt when
// nothing is there yet or a file of the user's is.
std::optional<std::string> unusable_library_path(const platform::System& system, const fs::path& path) {
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(path, ec);
  if (ec || !fs::exists(link)) return std::nullopt;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_symlink(link) && (ec || !fs::exists(status))) return "is a link to nothing";
  if (fs::is_directory(status)) return "is a folder, not a file";
  if (!fs::is_regular_file(status)) return "is not a regular file";
  if (!system.owned_by_current_user(path)) return "belongs to another user";
  return std::nullopt;
}

enum class SchemaSteps { run, skip };

// Opens the file and recognises it before anything changes it: a file that is not the program's
// own is answered with what is wrong, untouched. A recognised older file is brought up to date
// when `steps` says so; a current one is only read, so a command waits for no writer here.
Result<sqlite::Database> open_library(const platform::System& system, const fs::path& path, SchemaSteps steps,
                                      int busy_timeout_ms = kBusyTimeoutMs) {
  if (auto problem = unusable_library_path(system, path)) return fail(refused_library_text(path.string(), *problem));
  auto opened = sqlite::Database::open(path.string(), busy_timeout_ms);
  if (!opened) return opened;
  auto check = check_library_file(*opened);
  if (!check) return fail("could not read the library file " + path.string() + ": " + check.error());
  if (check->kind == LibraryFileKind::refused) return fail(refused_library_text(path.string(), check->problem));
  // SQLite creates the file for others to read; its log and shared-memory files take its mode.
  std::error_code ec;
  support::restrict_to_owner(path, ec);
  if (auto synced = sync_every_commit(*opened); !synced) return fail(synced.error());
  if (steps == SchemaSteps::skip) return opened;
  if (check->kind == LibraryFileKind::current) {
    keep_write_ahead_log(*opened);
    return opened;
  }
  // A file that cannot be written is read as it is.
  if (opened->is_read_only()) return opened;
  if (auto updated = bring_library_up_to_date(*opened); !updated) return fail(updated.error());
  return opened;
}

}  // namespace

Result<sqlite::Database> open_db(const platform::System& system) {
  return open_library(system, prepare_data_folder(system) / kDatabaseFileName, SchemaSteps::skip);
}

Result<sqlite::Database> init_db(const platform::System& system, int busy_timeout_ms) {
  return open_library(system, prepare_data_folder(system) / kDatabaseFileName, SchemaSteps::run, busy_timeout_ms);
}

std::string clip_context_columns(std::string_view alias) {
  std::string out;
  for (const ClipContextField& field : kClipContextFields) {
    if (!out.empty()) out += ", ";
    if (!alias.empty()) (out += alias) += '.';
    out += field.name;
  }
  return out;
}

sqlite::Statement& bind_clip_context(sqlite::Statement& stmt, int first, const CapturedClipContext& context) {
  for (const ClipContextField& field : kClipContextFields) stmt.bind(first++, context.*field.member);
  return stmt;
}

std::string file_entry_columns(std::string_view alias) {
  const std::string a(alias);
  return a + ".path, " + a + ".content, " + a + ".mtime, COALESCE(" + a + ".clip_type, 'text'), COALESCE(" + a +
         ".image_width, 0), COALESCE(" + a + ".image_height, 0), COALESCE(" + a + ".ocr_status, 'not_applicable'), " +
         clip_context_columns(alias);
}

namespace {

constexpr int kFirstContextColumn = 7;
constexpr int kFileEntryColumns = kFirstContextColumn + kClipContextFieldCount;
// Storage classes of the columns before the context ones, which are text or NULL.
constexpr int kFixedColumnTypes[kFirstContextColumn] = {SQLITE_TEXT,    SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_TEXT,
                                                        SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT};
constexpr std::string_view kFixedKeys[kFirstContextColumn] = {
    R"({"path":)",        R"(,"content":)",      R"(,"mtime":)",        R"(,"clip_type":)",
    R"(,"image_width":)", R"(,"image_height":)", R"(,"ocr_status":)"};

// Each column's JSON key with what comes before it.
const std::array<std::string, kFileEntryColumns>& file_entry_keys() {
  static const std::array<std::string, kFileEntryColumns> keys = [] {
    std::array<std::string, kFileEntryColumns> out;
    for (int col = 0; col < kFirstContextColumn; ++col) out[col] = std::string(kFixedKeys[col]);
    for (int i = 0; i < kClipContextFieldCount; ++i) {
      out[kFirstContextColumn + i] = ",\"" + std::string(kClipContextFields[i].name) + "\":";
    }
    return out;
  }();
  return keys;
}

}  // namespace

bool file_entry_row_readable(const sqlite::Statement& row) {
  for (int col = 0; col < kFirstContextColumn; ++col) {
    if (row.column_type(col) != kFixedColumnTypes[col]) return false;
  }
  for (int col = kFirstContextColumn; col < kFileEntryColumns; ++col) {
    const int type = row.column_type(col);
    if (type != SQLITE_NULL && type != SQLITE_TEXT) return false;
  }
  return true;
}

namespace {

constexpr int kContentColumn = 1;

}  // namespace

void append_file_entry_fields(std::string& out, const sqlite::Statement& row, int columns) {
  const auto& keys = file_entry_keys();
  for (int col = 0; col < columns; ++col) {
    out += keys[col];
    switch (row.column_type(col)) {
      case SQLITE_INTEGER: support::append_json_int(out, row.column_int64(col)); break;
      case SQLITE_NULL: out += col == kContentColumn ? R"("")" : "null"; break;
      default: support::append_json_string(out, row.column_view(col));
    }
  }
}

namespace {

// The row's FileEntry JSON, written from the statement's own memory.
void append_file_entry_json(std::string& out, const sqlite::Statement& row) {
  append_file_entry_fields(out, row, kFileEntryColumns);
  out += '}';
}

}  // namespace

namespace {

std::string all_files_query() { return "SELECT " + file_entry_columns("f") + " FROM files f ORDER BY f.path ASC"; }

// The list is never larger than the file that holds it (every text is stored at least twice, in
// its row and in the full-text tables) unless escapes swell it. Reserving that much up front
// spares the copies and the double peak of growing the text; pages never written are never
// resident, so only the bytes of the answer cost memory.
constexpr std::string_view kDatabaseBytes = "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()";
constexpr std::int64_t kMaxReservedBytes = std::int64_t{1} << 30;

std::size_t answer_reserve(sqlite::Database& db) {
  auto size = db.prepare(kDatabaseBytes);
  if (!size || size->step() != sqlite::Step::row) return 0;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(size->column_int64(0), 0, kMaxReservedBytes));
}

}  // namespace

Result<FileEntry> map_file_entry_row(const sqlite::Statement& row) {
  if (!file_entry_row_readable(row)) return fail("row has a value of an unexpected type");
  auto path = row.text_if_text(0);
  auto content = row.text_if_text(1);
  auto mtime = row.int_if_integer(2);
  auto clip_type = row.text_if_text(3);
  auto width = row.int_if_integer(4);
  auto height = row.int_if_integer(5);
  auto ocr_status = row.text_if_text(6);
  FileEntry e;
  e.path = std::move(*path);
  e.content = std::move(*content);
  e.mtime = *mtime;
  e.clip_type = std::move(*clip_type);
  e.image_width = *width;
  e.image_height = *height;
  e.ocr_status = std::move(*ocr_status);
  int col = kFirstContextColumn;
  for (const ClipContextField& field : kClipContextFields) e.context.*field.member = row.text_if_text(col++);
  return e;
}

std::int64_t now_unix_seconds(const platform::System& system) { return system.unix_seconds(); }

Result<std::vector<FileEntry>> get_all_files(const platform::System& system) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  auto stmt = db->prepare(all_files_query());
  if (!stmt) return fail(stmt.error());
  return collect_rows<FileEntry>(*stmt, map_file_entry_row);
}

Result<std::string> get_all_files_json(const platform::System& system) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  auto stmt = db->prepare(all_files_query());
  if (!stmt) return fail(stmt.error());
  // Same rows as get_all_files: unreadable ones skipped, the first step error ends the list.
  std::string out;
  out.reserve(answer_reserve(*db));
  // Every page of the answer is written once; a fault per small page is most of its cost.
  system.prefer_large_pages(std::as_writable_bytes(std::span(out.data(), out.capacity())));
  out += '[';
  bool first = true;
  while (stmt->step() == sqlite::Step::row) {
    if (!file_entry_row_readable(*stmt)) continue;
    if (!first) out += ',';
    first = false;
    append_file_entry_json(out, *stmt);
  }
  out += ']';
  return out;
}

namespace {

// The clips as the page lists them: newest first, equal times by path (bytewise), which is the
// page's sort of the path-ordered whole list. GLOB is the page's own case-sensitive test of a clip
// path, so no row of a page is one the page leaves out. The unary + keeps the planner off the path
// index, which would have it fetch and sort every clip; it walks the newest-first index instead
// and stops after the rows asked for.
std::string clip_page_query(bool after) {
  std::string sql = "SELECT " + file_entry_columns("f") +
                    " FROM files f WHERE (+f.path GLOB 'clipboard://*' OR +f.path GLOB 'clipboard-image://*')";
  if (after) sql += " AND f.mtime <= ?1 AND (f.mtime < ?1 OR f.path > ?2)";
  return sql + " ORDER BY f.mtime DESC, f.path ASC LIMIT ?3";
}

constexpr std::string_view kFindNewestFirstIndex =
    "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = 'files_newest'";

// Each prefix counted from the path index alone (the two never overlap). Rows that cannot be read
// are counted too; a page reports no continuation once nothing readable is left.
constexpr std::string_view kClipCount =
    "SELECT (SELECT COUNT(*) FROM files WHERE path GLOB 'clipboard://*') + "
    "(SELECT COUNT(*) FROM files WHERE path GLOB 'clipboard-image://*')";

void append_position_json(std::string& out, const ClipPosition& position) {
  out += R"({"mtime":)";
  support::append_json_int(out, position.mtime);
  out += R"(,"path":)";
  support::append_json_string(out, position.path);
  out += '}';
}

}  // namespace

Result<std::string> get_clip_page_json(const platform::System& system, const ClipPageRequest& request) {
  auto db = request.read_older_file_as_is ? open_db(system) : init_db(system);
  if (!db) return fail(db.error());
  // Without its newest-first index a page would read every clip: not worth it beside the update
  // that builds the index.
  if (request.read_older_file_as_is) {
    auto index = db->prepare(kFindNewestFirstIndex);
    if (!index || index->step() != sqlite::Step::row) return fail("the library has no newest-first index yet");
  }
  auto count = db->prepare(kClipCount);
  if (!count) return fail(count.error());
  const std::int64_t total = count->step() == sqlite::Step::row ? count->column_int64(0) : 0;
  std::string out = R"({"items":[)";
  std::size_t taken = 0;
  std::optional<ClipPosition> from = request.after;
  std::optional<ClipPosition> last_item;
  bool more = false;
  // The rest of the page and one row more, which tells whether another page follows. Rows that
  // cannot be read are stepped over; when they took rows asked for, the rest is asked for after
  // the last row seen.
  for (;;) {
    const std::size_t asked = request.limit - taken + 1;
    auto stmt = db->prepare(clip_page_query(from.has_value()));
    if (!stmt) return fail(stmt.error());
    if (from) stmt->bind(1, from->mtime).bind(2, from->path);
    stmt->bind(3, static_cast<std::int64_t>(asked));
    std::size_t seen = 0;
    std::optional<ClipPosition> last_seen = from;
    while (!more && stmt->step() == sqlite::Step::row) {
      ++seen;
      const bool readable = file_entry_row_readable(*stmt);
      if (readable && taken == request.limit) {
        more = true;
        break;
      }
      // Only a row of a whole-second time can be continued from; every readable row is one.
      if (stmt->column_type(2) == SQLITE_INTEGER) last_seen = ClipPosition{stmt->column_int64(2), stmt->column_text(0)};
      if (!readable) continue;
      if (taken > 0) out += ',';
      append_file_entry_json(out, *stmt);
      last_item = last_seen;
      ++taken;
    }
    if (more || seen < asked) break;
    if (!last_seen || (from && last_seen->mtime == from->mtime && last_seen->path == from->path)) break;
    from = last_seen;
  }
  out += R"(],"total":)";
  support::append_json_int(out, total);
  out += R"(,"next":)";
  if (more && last_item) {
    append_position_json(out, *last_item);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

Result<std::string> get_files_by_path_json(const platform::System& system, std::vector<std::string> paths) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  auto stmt = db->prepare("SELECT " + file_entry_columns("f") + " FROM files f WHERE f.path = ?1");
  if (!stmt) return fail(stmt.error());
  // In the whole list's order, each path once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::string out = "[";
  bool first = true;
  for (const std::string& path : paths) {
    stmt->reset();
    stmt->bind(1, path);
    const sqlite::Step step = stmt->step();
    if (step == sqlite::Step::error) break;
    if (step != sqlite::Step::row || !file_entry_row_readable(*stmt)) continue;
    if (!first) out += ',';
    first = false;
    append_file_entry_json(out, *stmt);
  }
  out += ']';
  return out;
}

}  // namespace tallowby::library
