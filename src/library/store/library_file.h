// Whether an SQLite file is this program's library, told from what it holds before anything
// changes it, and the steps that bring a recognised older file up to date.
#pragma once

#include <cstdint>
#include <string>

#include "support/result.h"
#include "support/sqlite.h"

namespace tallowby::library {

namespace sqlite = support::sqlite;

// Set on every file this program makes or brings up to date ("Tlby"); older versions left 0.
inline constexpr std::int32_t kLibraryApplicationId = 0x546C6279;
// The file's user version once every step below has run: tables, columns, indexes and the
// write-ahead log; from 3 on, the small full-text tables of recent rows; from 4 on, the features
// related copies keep per clip. Older versions left 0, or 1 after their one sweep of stray
// full-text rows.
inline constexpr std::int64_t kLibraryVersion = 4;
inline constexpr std::int64_t kLastUnmarkedVersion = 1;

enum class LibraryFileKind {
  current,   // nothing to do
  outdated,  // the program's own file from an older version (or an empty one): steps to run
  refused,   // not the program's: nothing may be changed
};

struct LibraryFileCheck {
  LibraryFileKind kind = LibraryFileKind::refused;
  // For a refused file, what is wrong with it, to follow "The library file PATH ".
  std::string problem;
};

// Reads the file's header values and schema; changes nothing. A failure is a read that could
// not be made (the file locked past the busy timeout, say), not a verdict on the file.
support::Result<LibraryFileCheck> check_library_file(sqlite::Database& db);

// The sentence a refused file is answered with, saying what is wrong and where.
std::string refused_library_text(const std::string& path, const std::string& problem);

// Runs what is missing of the schema on a recognised file in one transaction and marks the file
// as the program's at the current version; then puts it in write-ahead-log mode.
support::Status<> bring_library_up_to_date(sqlite::Database& db);

// Every commit is on the disk before it is acknowledged, also in write-ahead-log mode, where that
// costs one sync of the log per commit. Set on each connection; the file does not keep it.
support::Status<> sync_every_commit(sqlite::Database& db);

// The write-ahead log lets readers and the writer go on without waiting for each other. It is
// kept by the file; a file switched back by another tool is switched again, and one that cannot
// be switched now (another connection busy) is still used.
void keep_write_ahead_log(sqlite::Database& db);

}  // namespace tallowby::library
