#include "library/store/full_text_index.h"

#include "library/store/library_file.h"

#include <chrono>
#include <string>
#include <thread>

namespace tallowby::library {

using support::fail;
using support::Result;
using support::Status;
namespace sqlite = support::sqlite;

namespace {

// Each statement once per table, written out: the statement cache tells statements apart by
// where their text lives.
constexpr std::string_view kDeleteChunkTextAt[] = {"DELETE FROM chunks_fts WHERE rowid = ?1",
                                                   "DELETE FROM recent_chunks_fts WHERE rowid = ?1"};
constexpr std::string_view kInsertChunkText = "INSERT INTO recent_chunks_fts (rowid, content) VALUES (?1, ?2)";
constexpr std::string_view kDeleteFileTextAt[] = {"DELETE FROM files_fts WHERE rowid = ?1",
                                                  "DELETE FROM recent_files_fts WHERE rowid = ?1"};
constexpr std::string_view kInsertFileText = "INSERT INTO recent_files_fts (rowid, path, content) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteChunkTextsOfFile[] = {
    "DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id = ?1)",
    "DELETE FROM recent_chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id = ?1)"};

constexpr std::string_view kArchiveHoldsFile =
    "SELECT EXISTS (SELECT 1 FROM files_fts WHERE rowid = ?1) OR "
    "EXISTS (SELECT 1 FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id = ?1))";
constexpr std::string_view kHasRecentTables =
    "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('recent_chunks_fts', 'recent_files_fts')";

Status<> run_with_id(StatementCache& cache, std::string_view sql, std::int64_t id) {
  auto stmt = cache.get(sql);
  if (!stmt) return fail(stmt.error());
  (*stmt)->bind(1, id);
  return (*stmt)->run();
}

// What moving the older rows of one index takes.
struct RecentTable {
  FullTextTables tables;
  // The FTS5 b-tree of the recent table's index: about one row per page of it.
  std::string_view pages;
  std::string_view middle;
  std::string_view copy_down;
  std::string_view remove_moved;
  std::string_view rewrite;
};
constexpr RecentTable kRecentTables[] = {
    {kChunkTextTables, "SELECT COUNT(*) FROM recent_chunks_fts_idx",
     "SELECT rowid FROM recent_chunks_fts ORDER BY rowid DESC LIMIT 1 OFFSET "
     "(SELECT COUNT(*) FROM recent_chunks_fts) / 2",
     "INSERT INTO chunks_fts (rowid, content) SELECT rowid, content FROM recent_chunks_fts WHERE rowid < ?1",
     "DELETE FROM recent_chunks_fts WHERE rowid < ?1",
     "INSERT INTO recent_chunks_fts (recent_chunks_fts) VALUES ('optimize')"},
    {kFileTextTables, "SELECT COUNT(*) FROM recent_files_fts_idx",
     "SELECT rowid FROM recent_files_fts ORDER BY rowid DESC LIMIT 1 OFFSET "
     "(SELECT COUNT(*) FROM recent_files_fts) / 2",
     "INSERT INTO files_fts (rowid, path, content) SELECT rowid, path, content FROM recent_files_fts WHERE rowid < ?1",
     "DELETE FROM recent_files_fts WHERE rowid < ?1",
     "INSERT INTO recent_files_fts (recent_files_fts) VALUES ('optimize')"},
};

std::int64_t single_int(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || stmt->step() != sqlite::Step::row) return 0;
  return stmt->column_int64(0);
}

// The older half of the rows (by row id, which grows with the history) go down in one
// transaction; the rewrite leaves the recent table as one segment again.
Status<> move_older_half(sqlite::Database& db, const RecentTable& table) {
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  auto middle = db.prepare(table.middle);
  if (!middle) return fail(middle.error());
  if (middle->step() != sqlite::Step::row) return support::ok();
  const std::int64_t cut = middle->column_int64(0);
  middle->reset();
  for (auto sql : {table.copy_down, table.remove_moved}) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, cut);
    if (auto done = stmt->run(); !done) return done;
  }
  if (auto done = db.exec(table.rewrite); !done) return done;
  return transaction->commit();
}

// The archive's merge is taken in steps of this many pages, each its own transaction, so other
// writers wait at most one step. Its cost grows with the archive, not with what was deleted.
constexpr std::int64_t kMergeStepPages = 1024;
// The pause between merge steps: many times the poll of a writer waiting for the lock (2 ms).
constexpr std::chrono::milliseconds kWriterTurn{10};
// Each segment needs merging once; twice the steps that takes keeps a run from chasing the new
// segments of other writers for ever.
constexpr std::int64_t kMaxStepsPerNeededStep = 2;
// A step frees pages that a later step fills again: copied into the file after every step, each
// such page would be written there twice. Copied every this many steps, most are written once;
// the log then holds at most this many steps' pages (64 MB).
constexpr std::int64_t kStepsPerCopy = 16;
constexpr std::string_view kCopyLogIntoFile = "PRAGMA wal_checkpoint(PASSIVE)";

struct ArchiveTable {
  // With a negative page count the merge takes every segment; a positive one carries it on.
  std::string_view merge;
  std::string_view pages;
};
constexpr ArchiveTable kArchiveTables[] = {
    {"INSERT INTO chunks_fts (chunks_fts, rank) VALUES ('merge', ?1)", "SELECT COUNT(*) FROM chunks_fts_data"},
    {"INSERT INTO files_fts (files_fts, rank) VALUES ('merge', ?1)", "SELECT COUNT(*) FROM files_fts_data"},
};

// For the merge, the connection copies its log into the file only when told, and its commits
// wait for no sync of the log: a step lost to a power cut leaves the file as it was before that
// step, and the purge's last commit (clearing what is owed) comes after every step, so it is never
// kept without them. The copy at the end of the purge syncs it all. Both set back after.
class MergeSettings {
 public:
  explicit MergeSettings(sqlite::Database& db) : db_(db), pages_(single_int(db, "PRAGMA wal_autocheckpoint")) {
    (void)db_.exec("PRAGMA wal_autocheckpoint = 0");
    (void)db_.exec("PRAGMA synchronous = NORMAL");
  }
  ~MergeSettings() {
    (void)db_.exec("PRAGMA wal_autocheckpoint = " + std::to_string(pages_));
    (void)sync_every_commit(db_);
  }
  MergeSettings(const MergeSettings&) = delete;
  MergeSettings& operator=(const MergeSettings&) = delete;

 private:
  sqlite::Database& db_;
  std::int64_t pages_;
};

bool merge_one_archive(sqlite::Database& db, const ArchiveTable& table, const std::stop_token& stop) {
  const std::int64_t pages = single_int(db, table.pages);
  const std::int64_t max_steps = kMaxStepsPerNeededStep * (pages / kMergeStepPages + 2);
  auto merge = db.prepare(table.merge);
  if (!merge) return false;
  std::int64_t step_pages = -kMergeStepPages;
  for (std::int64_t step = 0; step < max_steps; ++step) {
    if (stop.stop_requested()) return false;
    if (step > 0) {
      if (step % kStepsPerCopy == 0) (void)db.exec(kCopyLogIntoFile);
      // The write lock is free between steps; a writer waiting for it gets it in this pause.
      std::this_thread::sleep_for(kWriterTurn);
    }
    const std::int64_t before = db.total_changes();
    merge->reset();
    merge->bind(1, step_pages);
    if (!merge->run()) return false;
    // A step that found nothing to merge changes fewer than two rows.
    if (step > 0 && db.total_changes() - before < 2) return true;
    step_pages = kMergeStepPages;
  }
  return false;
}

}  // namespace

bool has_recent_tables(sqlite::Database& db) { return single_int(db, kHasRecentTables) == 2; }

Status<> insert_chunk_text(StatementCache& cache, std::int64_t chunk_id, std::string_view text) {
  // A chunk id is new, so a full-text row already under it was left by another writer: its words
  // are not this chunk's, and keeping it would make the insert clash.
  for (auto sql : kDeleteChunkTextAt) {
    if (auto stale = run_with_id(cache, sql, chunk_id); !stale) return stale;
  }
  auto fts = cache.get(kInsertChunkText);
  if (!fts) return fail(fts.error());
  (*fts)->bind(1, chunk_id).bind(2, text);
  return (*fts)->run();
}

Status<> insert_file_text(StatementCache& cache, std::int64_t file_id, std::string_view path, std::string_view text) {
  for (auto sql : kDeleteFileTextAt) {
    if (auto stale = run_with_id(cache, sql, file_id); !stale) return stale;
  }
  auto fts = cache.get(kInsertFileText);
  if (!fts) return fail(fts.error());
  (*fts)->bind(1, file_id).bind(2, path).bind(3, text);
  return (*fts)->run();
}

Status<> delete_file_texts(StatementCache& cache, std::int64_t file_id) {
  for (auto sql : kDeleteChunkTextsOfFile) {
    if (auto done = run_with_id(cache, sql, file_id); !done) return done;
  }
  for (auto sql : kDeleteFileTextAt) {
    if (auto done = run_with_id(cache, sql, file_id); !done) return done;
  }
  return support::ok();
}

Result<bool> archive_holds_file(sqlite::Database& db, std::int64_t file_id) {
  auto stmt = db.prepare(kArchiveHoldsFile);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, file_id);
  if (stmt->step() != sqlite::Step::row) return fail(stmt->error_message());
  return stmt->column_int64(0) != 0;
}

Status<> move_old_recent_rows(sqlite::Database& db, std::int64_t max_pages) {
  if (!has_recent_tables(db)) return support::ok();
  for (const RecentTable& table : kRecentTables) {
    if (single_int(db, table.pages) <= max_pages) continue;
    if (auto moved = move_older_half(db, table); !moved) return moved;
  }
  return support::ok();
}

Status<> rewrite_recent_tables(sqlite::Database& db) {
  if (!has_recent_tables(db)) return support::ok();
  for (const RecentTable& table : kRecentTables) {
    if (auto done = db.exec(table.rewrite); !done) return done;
  }
  return support::ok();
}

bool merge_archive(sqlite::Database& db, const std::stop_token& stop) {
  MergeSettings settings(db);
  bool finished = true;
  for (const ArchiveTable& table : kArchiveTables) finished = merge_one_archive(db, table, stop) && finished;
  return finished;
}

}  // namespace tallowby::library
