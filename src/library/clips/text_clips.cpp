// Text clips: the poll's read, the save with its chunk and full-text rows, the clipboard write,
// and the deletions, each in one transaction so a failure leaves the library as it was.
#include "library/clips/text_clips.h"

#include <memory>
#include <system_error>
#include <vector>

#include "library/store/chunks.h"
#include "library/store/full_text_index.h"
#include "library/related/clip_features.h"
#include "library/screenshots/image_clips.h"
#include "support/text.h"

namespace tallowby::library {

namespace fs = std::filesystem;
using support::fail;
using support::Result;

namespace {

constexpr std::string_view kNoTextToCopy = "No text to copy.";
constexpr std::string_view kCouldNotWriteClipboard = "Could not write clipboard: ";

// The context takes the parameters from ?4 on.
static_assert(kClipContextFieldCount == 6);
std::string insert_text_clip_sql() {
  return "INSERT OR REPLACE INTO files (path, content, mtime, " + clip_context_columns() +
         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
}
constexpr std::string_view kSelectFileId = "SELECT id FROM files WHERE path = ?1";

constexpr std::string_view kSelectClipRow = "SELECT id, image_rel_path FROM files WHERE path = ?1";
constexpr std::string_view kDeleteFile = "DELETE FROM files WHERE id = ?1";

std::string clip_statement(std::string_view head, std::string_view tail = "") {
  return std::string(head) + std::string(kClipFilter) + std::string(tail);
}
const std::string kSelectClipImages = clip_statement(
    "SELECT image_rel_path FROM files WHERE ", " AND COALESCE(clip_type, '') = 'image' AND image_rel_path IS NOT NULL");
// The full-text rows of every clip, in the archive and the recent tables, then the clips' rows.
std::vector<std::string> delete_all_clips_sql(bool recent_tables) {
  std::vector<std::string> out;
  for (FullTextTables tables : {kChunkTextTables, kFileTextTables}) {
    std::vector<std::string_view> names{tables.archive};
    if (recent_tables) names.push_back(tables.recent);
    for (std::string_view name : names) {
      const std::string head = "DELETE FROM " + std::string(name) + " WHERE rowid IN (SELECT ";
      out.push_back(tables.archive == kChunkTextTables.archive
                        ? clip_statement(head + "c.id FROM chunks c JOIN files f ON f.id = c.file_id WHERE ", ")")
                        : clip_statement(head + "id FROM files WHERE ", ")"));
    }
  }
  out.push_back(clip_statement("DELETE FROM chunks WHERE file_id IN (SELECT id FROM files WHERE ", ")"));
  out.push_back(clip_statement("DELETE FROM files WHERE "));
  return out;
}

support::Status<> run_with_id(sqlite::Database& db, std::string_view sql, std::int64_t id) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

support::Status<> run_plain(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->run();
}

// The full-text rows and chunks of one `files` row, then (when asked) the row itself.
support::Status<> delete_clip_rows(sqlite::Database& db, std::int64_t id, bool with_file_row) {
  if (auto done = delete_file_index(db, id); !done) return done;
  if (auto done = delete_clip_features(db, id); !done) return done;
  if (with_file_row) return run_with_id(db, kDeleteFile, id);
  return support::ok();
}

// What the library owes after a deletion: one row whose generation every deletion raises in its
// own transaction, so a quit or a kill before the merge leaves it owed, and a purge clears only
// the generation it started from; `archive` says whether a deletion since the last purge reached
// the archive's rows, which only then are rewritten. The table is made with the schema.
constexpr std::string_view kRaisePurgeOwed =
    "INSERT INTO deleted_text_purge (id, generation, archive) VALUES (1, 1, ?1) "
    "ON CONFLICT (id) DO UPDATE SET generation = generation + 1, archive = MAX(archive, excluded.archive)";
constexpr std::string_view kSelectPurgeOwed = "SELECT generation, archive FROM deleted_text_purge WHERE id = 1";
// A file older versions wrote and that has not been brought up to date has no `archive` column:
// its deletions may have reached any row.
constexpr std::string_view kSelectPurgeOwedOfOlderFile = "SELECT generation, 1 FROM deleted_text_purge WHERE id = 1";
constexpr std::string_view kClearPurgeOwed = "DELETE FROM deleted_text_purge WHERE id = 1 AND generation = ?1";

constexpr std::string_view kEmptyWriteAheadLog = "PRAGMA wal_checkpoint(TRUNCATE)";

// Inside the deletion's transaction.
support::Status<> mark_purge_owed(sqlite::Database& db, bool archive) {
  return run_with_id(db, kRaisePurgeOwed, archive ? 1 : 0);
}

struct OwedPurge {
  std::int64_t generation = 0;
  bool archive = true;
};

// What is owed; nullopt when nothing is (also in a file no deletion has marked yet).
std::optional<OwedPurge> owed_purge(sqlite::Database& db) {
  for (auto sql : {kSelectPurgeOwed, kSelectPurgeOwedOfOlderFile}) {
    auto stmt = db.prepare(sql);
    if (!stmt) continue;
    if (stmt->step() != sqlite::Step::row) return std::nullopt;
    auto generation = stmt->int_if_integer(0);
    if (!generation) return std::nullopt;
    return OwedPurge{*generation, stmt->column_int64(1) != 0};
  }
  return std::nullopt;
}

struct ClipRow {
  std::int64_t id = 0;
  std::optional<std::string> image_rel_path;
};

// The row stored under `path`; nullopt when there is none or it cannot be read.
std::optional<ClipRow> find_clip_row(sqlite::Database& db, std::string_view path) {
  auto stmt = db.prepare(kSelectClipRow);
  if (!stmt) return std::nullopt;
  stmt->bind(1, path);
  if (stmt->step() != sqlite::Step::row) return std::nullopt;
  auto id = stmt->int_if_integer(0);
  if (!id) return std::nullopt;
  return ClipRow{*id, stmt->text_if_text(1)};
}

bool is_clip_path(std::string_view path) {
  return path.starts_with(kTextClipPrefix) || path.starts_with(kImageClipPrefix);
}

constexpr std::string_view kSelectContentAtPath = "SELECT content FROM files WHERE path = ?1";

// Where a text saved at `seconds` goes: the second's own path, or the next "-n" of that second
// when the path holds a different text, so an acknowledged clip is never overwritten. The same
// text in the same second is the same clip and replaces it. Runs inside the write transaction,
// so concurrent savers cannot both pick one free path.
Result<std::string> choose_text_clip_path(sqlite::Database& db, std::int64_t seconds, std::string_view text) {
  const std::string base = std::string(kTextClipPrefix) + std::to_string(seconds);
  auto stmt = db.prepare(kSelectContentAtPath);
  if (!stmt) return fail(stmt.error());
  for (std::int64_t n = 0;; ++n) {
    const std::string path = n == 0 ? base : base + "-" + std::to_string(n);
    stmt->reset();
    stmt->bind(1, std::string_view(path));
    switch (stmt->step()) {
      case sqlite::Step::done:
        return path;
      case sqlite::Step::row:
        if (stmt->text_if_text(0) == text) return path;
        break;
      case sqlite::Step::error:
        return fail(stmt->error_message());
    }
  }
}

// The rows of one text clip, inside the caller's transaction; a failure is SQLite's text.
support::Status<> store_text_clip(sqlite::Database& db, const FileEntry& clip) {
  // A clip stored again under its path replaces the earlier one, whose chunk and full-text rows go first.
  if (auto earlier = find_clip_row(db, clip.path)) {
    if (auto deleted = delete_clip_rows(db, earlier->id, false); !deleted) return deleted;
  }

  auto insert = db.prepare(insert_text_clip_sql());
  if (!insert) return fail(insert.error());
  insert->bind(1, std::string_view(clip.path)).bind(2, std::string_view(clip.content)).bind(3, clip.mtime);
  bind_clip_context(*insert, 4, clip.context);
  if (auto done = insert->run(); !done) return done;

  auto select = db.prepare(kSelectFileId);
  if (!select) return fail(select.error());
  select->bind(1, std::string_view(clip.path));
  if (select->step() != sqlite::Step::row) return fail(select->error_message());
  auto id = select->int_if_integer(0);
  if (!id) return fail("the stored clip has no row id");

  StatementCache cache(db);
  if (auto done = insert_chunk(cache, *id, 0, clip.content, ChunkPosition::clip); !done) return done;
  if (auto done = insert_file_text(cache, *id, clip.path, clip.content); !done) return done;
  // Without its features scoring reads the clip's text instead.
  (void)store_clip_features(db, *id);
  return support::ok();
}

}  // namespace

std::optional<std::string> read_clipboard_text_worker(ClipboardSnapshots& snapshots) {
  auto snapshot = snapshots.current();
  if (!snapshot || snapshot->kind != SnapshotKind::text) return std::nullopt;
  return snapshot->text;
}

namespace {

// Stores `text` (trimmed, not empty, within the bound) with `context` as a new text clip.
Result<FileEntry> store_new_text_clip(const platform::System& system, std::string text, CapturedClipContext context) {
  auto db = init_db(system, kCaptureBusyTimeoutMs);
  if (!db) return fail(db.error());

  const std::int64_t seconds = now_unix_seconds(system);
  FileEntry clip = new_file_entry("", std::move(text), seconds);
  clip.context = std::move(context);

  // A failure answers SQLite's text, so the page can tell a lost save from nothing to save.
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  auto path = choose_text_clip_path(*db, seconds, clip.content);
  if (!path) return fail(path.error());
  clip.path = std::move(*path);
  // Rolled back on failure: the earlier clip stays whole.
  if (auto stored = store_text_clip(*db, clip); !stored) return fail(stored.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  // The clip is stored whatever this does.
  (void)move_old_recent_rows(*db);
  return clip;
}

}  // namespace

Result<std::optional<FileEntry>> save_clipboard_text(ClipboardSnapshots& snapshots, const platform::System& system,
                                                     std::string_view text) {
  using Answer = std::optional<FileEntry>;
  if (snapshots.marker().is_own_clipboard_change()) return Answer{};
  const std::string_view trimmed = support::trim_white_space(text);
  if (trimmed.empty()) return Answer{};
  if (trimmed.size() > kTextClipMaxBytes) return fail(std::string(kTextClipTooLarge));

  // The context is the one read with this text, never one read later (which may belong to a
  // newer copy): the copy on the clipboard now when it is this text, else the last one read that
  // was, else none.
  CapturedClipContext context;
  auto now = snapshots.current();
  if (!now || now->kind != SnapshotKind::text || now->text != trimmed) now = snapshots.find_text(trimmed);
  if (now) context = now->context;
  auto stored = store_new_text_clip(system, std::string(trimmed), std::move(context));
  if (!stored) return fail(stored.error());
  return Answer{std::move(*stored)};
}

Result<std::optional<FileEntry>> save_clipboard_snapshot(ClipboardSnapshots& snapshots, const platform::System& system,
                                                         std::uint32_t sequence) {
  using Answer = std::optional<FileEntry>;
  auto snapshot = snapshots.find(sequence);
  if (!snapshot) return fail(std::string(kSnapshotGone));
  if (snapshot->kind == SnapshotKind::too_large) return fail(std::string(kTextClipTooLarge));
  if (snapshot->kind != SnapshotKind::text) return Answer{};
  auto stored = store_new_text_clip(system, snapshot->text, snapshot->context);
  if (!stored) return fail(stored.error());
  return Answer{std::move(*stored)};
}

support::Status<> write_clipboard_text(platform::Clipboard& clipboard, std::string_view text) {
  const std::string_view trimmed = support::trim_white_space(text);
  if (trimmed.empty()) return fail(std::string(kNoTextToCopy));
  auto written = clipboard.write_text(trimmed);
  if (!written) return fail(std::string(kCouldNotWriteClipboard) + written.error());
  return support::ok();
}

Result<bool> delete_clip(const platform::System& system, std::string_view path) {
  if (!is_clip_path(path)) return false;
  auto db = init_db(system);
  if (!db) return fail(db.error());
  sweep_orphan_clip_images(system, *db);
  auto row = find_clip_row(*db, path);
  if (!row) return false;

  // A failure answers SQLite's text, so the page can say why the clip is still there.
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  auto in_archive = archive_holds_file(*db, row->id);
  if (!in_archive) return fail(in_archive.error());
  if (auto deleted = delete_clip_rows(*db, row->id, true); !deleted) return fail(deleted.error());
  if (auto marked = mark_purge_owed(*db, *in_archive); !marked) return fail(marked.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  // Only once the row is gone, so a clip is never left pointing at a removed image.
  remove_clip_image_file(system, row->image_rel_path);
  return true;
}

Result<std::int64_t> clear_clipboard_clips(const platform::System& system) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  sweep_orphan_clip_images(system, *db);

  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());

  std::vector<std::string> images;
  if (auto stmt = db->prepare(kSelectClipImages)) {
    images = collect_rows<std::string>(*stmt, [](const sqlite::Statement& row) { return row.text_if_text(0); });
  }
  if (auto done = delete_clip_features(*db, kClipFilter); !done) return fail(done.error());
  for (const std::string& sql : delete_all_clips_sql(has_recent_tables(*db))) {
    if (auto done = run_plain(*db, sql); !done) return fail(done.error());
  }
  const std::int64_t deleted = db->changes();
  if (deleted > 0) {
    if (auto marked = mark_purge_owed(*db, true); !marked) return fail(marked.error());
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());

  for (const auto& image : images) remove_clip_image_file(system, image);
  return deleted;
}

bool purge_deleted_text(const platform::System& system, std::stop_token stop) {
  std::error_code ec;
  if (!fs::exists(library_file_path(system), ec)) return true;
  auto db = open_db(system);
  if (!db) return false;
  const auto owed = owed_purge(*db);
  if (!owed) return true;
  // A deleted row's words stay in the full-text segments, beside the marks that cancel them,
  // until a merge of every segment of the table into one drops both (freed pages are zeroed by
  // the connection). The recent tables are small: each is rewritten in one short step. The
  // archive is merged only when a deletion reached it.
  if (stop.stop_requested() || !rewrite_recent_tables(*db)) return false;
  if (owed->archive && !merge_archive(*db, stop)) return false;
  // A deletion made while the merge ran raised the generation: its words may lie in a segment
  // the merge had passed, so it stays owed.
  if (!run_with_id(*db, kClearPurgeOwed, owed->generation)) return false;
  const bool cleared = db->changes() == 1;
  // The write-ahead log still holds the pages as they were before the deletion: copied into the
  // file and emptied, it keeps no word of what was deleted either.
  (void)db->exec(kEmptyWriteAheadLog);
  return cleared;
}

namespace {

DeletedTextPurge& deleted_text_purge(support::ManagedStates& states, const platform::System& system) {
  return states.get_or_manage<DeletedTextPurge>([&system] {
    return std::make_shared<DeletedTextPurge>(
        [&system](std::stop_token stop) { (void)purge_deleted_text(system, std::move(stop)); });
  });
}

}  // namespace

void request_deleted_text_purge(support::ManagedStates& states, const platform::System& system,
                                support::Runtime& runtime) {
  deleted_text_purge(states, system).job.request(runtime);
}

void wait_for_deleted_text_purge(support::ManagedStates& states) {
  if (states.has<DeletedTextPurge>()) states.get<DeletedTextPurge>().job.wait_idle();
}

void stop_deleted_text_purge(support::ManagedStates& states) {
  if (states.has<DeletedTextPurge>()) states.get<DeletedTextPurge>().stop();
}

std::optional<fs::path> resolve_clip_image_path(const platform::System& system, std::string_view relative_path) {
  std::string normalised(relative_path);
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  const std::string prefix = std::string(kClipImagesFolder) + "/";
  if (!std::string_view(normalised).starts_with(prefix)) return std::nullopt;

  std::vector<std::string_view> pieces;
  std::string_view rest = std::string_view(normalised).substr(prefix.size());
  for (;;) {
    const auto slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (auto piece : pieces) {
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
  }
  fs::path out = data_folder_path(system) / kClipImagesFolder;
  for (auto piece : pieces) out /= fs::path(std::string(piece));
  return out;
}

void remove_clip_image_file(const platform::System& system, const std::optional<std::string>& relative_path) {
  if (!relative_path) return;
  auto file = resolve_clip_image_path(system, *relative_path);
  if (!file) return;
  std::error_code ec;
  if (fs::is_regular_file(*file, ec)) fs::remove(*file, ec);
}

}  // namespace tallowby::library
