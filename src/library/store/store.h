// The library's one SQLite file in the data folder: where it lives, its schema and migrations,
// and the FileEntry record through which stored files and clips reach the pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/clips/clip_context.h"
#include "platform/system.h"
#include "support/json.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace tallowby::library {

namespace sqlite = support::sqlite;

inline constexpr int kBusyTimeoutMs = 5000;
// A capture waits longer for other writers: the copy it holds is lost if it gives up.
inline constexpr int kCaptureBusyTimeoutMs = 30000;
inline constexpr std::string_view kDataFolderName = "Tallowby";
inline constexpr std::string_view kDatabaseFileName = "tallowby.db";

// Every clip query selects clips from `files` with this condition.
inline constexpr std::string_view kClipFilter =
    "(path LIKE 'clipboard://%' OR path LIKE 'clipboard-image://%')";

struct FileEntry {
  std::string path;
  std::string content;
  std::int64_t mtime = 0;
  std::string clip_type = "text";
  std::int64_t image_width = 0;
  std::int64_t image_height = 0;
  std::string ocr_status = "not_applicable";
  CapturedClipContext context;

  bool operator==(const FileEntry&) const = default;
};

// The context's columns with a table alias, in CapturedClipContext order.
std::string clip_context_columns(std::string_view alias = {});
// Binds the context's fields to the parameters `first` onwards, in CapturedClipContext order.
sqlite::Statement& bind_clip_context(sqlite::Statement& stmt, int first, const CapturedClipContext& context);

FileEntry new_file_entry(std::string path, std::string content, std::int64_t mtime);
support::OrderedJson to_json(const FileEntry& entry);
support::OrderedJson to_json(const std::vector<FileEntry>& entries);

// The application-data folder: APPDATA, else XDG_DATA_HOME, else ~/.local/share, else ".".
std::filesystem::path app_data_base(const platform::System& system);
// Where the data folder and the library file in it are; both only look, and change nothing.
std::filesystem::path data_folder_path(const platform::System& system);
std::filesystem::path library_file_path(const platform::System& system);
// Makes the data folder ready to hold the library: creates it (the owner's alone, also when an
// older version left it open to others) and, while it holds no library file, adopts the legacy
// one from the working folder. Answers the folder.
std::filesystem::path prepare_data_folder(const platform::System& system);

// An open connection with the schema in place, waiting up to `busy_timeout_ms` for a locked file.
support::Result<sqlite::Database> init_db(const platform::System& system, int busy_timeout_ms = kBusyTimeoutMs);
// The same file with the same settings, without any schema step.
support::Result<sqlite::Database> open_db(const platform::System& system);

// The 13 FileEntry columns with a table alias, in FileEntry order.
std::string file_entry_columns(std::string_view alias);
// The first `columns` FileEntry columns of the row as the start of an entry's JSON object, from
// the statement's own memory: "{", each key and value as the JSON writer writes them (a missing
// content as the empty text), and no closing brace.
void append_file_entry_fields(std::string& out, const sqlite::Statement& row, int columns);
support::Result<FileEntry> map_file_entry_row(const sqlite::Statement& row);
// Whether a row of file_entry_columns has the storage classes a FileEntry needs; the lists skip
// the others.
bool file_entry_row_readable(const sqlite::Statement& row);

// Steps through a statement: unreadable rows are skipped, the first step error ends the list.
template <class T, class Map>
std::vector<T> collect_rows(sqlite::Statement& stmt, Map map) {
  std::vector<T> out;
  while (stmt.step() == sqlite::Step::row) {
    auto mapped = map(stmt);
    if (mapped) out.push_back(std::move(*mapped));
  }
  return out;
}

std::int64_t now_unix_seconds(const platform::System& system);

// The command: every row of `files`, ascending by path.
support::Result<std::vector<FileEntry>> get_all_files(const platform::System& system);
// The same list as its JSON text, written row by row without holding the entries.
support::Result<std::string> get_all_files_json(const platform::System& system);

// Where a page of the clip list ends: the last entry's time and path.
struct ClipPosition {
  std::int64_t mtime = 0;
  std::string path;
};
struct ClipPageRequest {
  std::size_t limit = 1;
  std::optional<ClipPosition> after;
  // Reads an older file as it is instead of bringing it up to date: while the update at start
  // runs, the list shows beside it from what the file held before (when the file has the index
  // a page is read by; else it fails at once).
  bool read_older_file_as_is = false;
};
// Up to `limit` clips newest first (equal times by path), after `after` when given, as JSON
// {"items": [FileEntry...], "total": clips stored, "next": position to continue from, or null}.
support::Result<std::string> get_clip_page_json(const platform::System& system, const ClipPageRequest& request);
// The rows of the listed paths that exist, as a JSON list in the whole list's order.
support::Result<std::string> get_files_by_path_json(const platform::System& system, std::vector<std::string> paths);

}  // namespace tallowby::library
