// The library's full-text indexes, each kept as two FTS5 tables: the archive (`chunks_fts`,
// `files_fts`, which hold every row older versions wrote) and a small table of recent rows beside
// it, where every new row goes. A row lives in exactly one of the two; readers ask both.
//
// The split is for the purge of deleted words: FTS5 drops a deleted row's words only when it
// merges every segment of the table into one, so the cost of a purge is the size of the table
// that held the row. A deletion among the recent rows rewrites only the small table; the archive
// is rewritten only when a deletion reached it. Rows move from the recent table into the archive
// in batches of its older half, so the newest rows always stay cheap to purge.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "library/store/chunks.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace tallowby::library {

struct FullTextTables {
  std::string_view archive;
  std::string_view recent;
};
inline constexpr FullTextTables kChunkTextTables{"chunks_fts", "recent_chunks_fts"};
inline constexpr FullTextTables kFileTextTables{"files_fts", "recent_files_fts"};

// The recent table of each index is moved down once its index holds more pages than this
// (FTS5 pages of about 4 KB, some 5,000 to 7,000 short clips): a purge of the recent tables then
// writes a few tens of MB at most (its rewrite writes several times the pages it rewrites).
inline constexpr std::int64_t kRecentIndexPages = 768;

// Whether the file has the recent tables: a file older versions wrote and that could not be
// brought up to date (read-only) has the archive only.
bool has_recent_tables(support::sqlite::Database& db);

// The full-text row of chunk `chunk_id` in the recent table, in place of any row another writer
// left under that id in either table.
support::Status<> insert_chunk_text(StatementCache& cache, std::int64_t chunk_id, std::string_view text);
// The full-text row of the `files` row `file_id`, likewise.
support::Status<> insert_file_text(StatementCache& cache, std::int64_t file_id, std::string_view path,
                                   std::string_view text);
// Removes the full-text rows of a file's chunks (found through the chunks) and of the file.
support::Status<> delete_file_texts(StatementCache& cache, std::int64_t file_id);

// Whether the archive holds a full-text row of the file or of one of its chunks: a deletion of
// it then owes a rewrite of the archive.
support::Result<bool> archive_holds_file(support::sqlite::Database& db, std::int64_t file_id);

// After a writer's commit: when a recent table has grown past its bound, moves its older half
// into the archive and rewrites what stays, in one transaction. Nothing is lost on a failure.
support::Status<> move_old_recent_rows(support::sqlite::Database& db, std::int64_t max_pages = kRecentIndexPages);

// Rewrites each recent table into one segment, so no deleted row's words remain in it. Each
// table is one short transaction.
support::Status<> rewrite_recent_tables(support::sqlite::Database& db);

// Rewrites the archive's segments so that no deleted row's words are left in them, in steps
// that each hold the write lock briefly; `stop` ends it between steps. False when a step failed,
// it was stopped, or the run ended before the merge did: the words may still be there.
bool merge_archive(support::sqlite::Database& db, const std::stop_token& stop);

}  // namespace tallowby::library
