/*
 * Keeps one `clip_features` row per clipboard clip holding how many distinct words and grams its
 * first 12000 characters of text give, with the rules version the count was made under. A row is
 * written for a single file on demand, or in bulk by a background job that first waits for the
 * library update, then walks the clips in id order in short transactions, filling any whose row is
 * missing, names another path or carries an older version. Both paths go through write_row, so
 * each row is built the same way.
 */
#include "library/clip_features.h"

#include <filesystem>
#include <memory>

#include "library/library_update.h"
#include "library/related_copies.h"
#include "library/store.h"
#include "support/unicode.h"

namespace tallowby::library {

using support::fail;
using support::Result;
using support::Status;

namespace {

// Raised whenever the features or the way they are counted change.
constexpr std::string_view kFeatureRules = "1";

// NULL content reads as empty text, so a clip without content still yields its path and a
// zero-length scored text.
constexpr std::string_view kSelectScored =
    "SELECT path, substr(COALESCE(content, ''), 1, 12000) FROM files WHERE id = ?1";
// Parameter 3 is the version string, so a later change of version makes kSelectMissing pick the
// row up again.
constexpr std::string_view kWriteRow =
    "INSERT OR REPLACE INTO clip_features (file_id, path, version, feature_count) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDeleteRow = "DELETE FROM clip_features WHERE file_id = ?1";
// The clips after `?1` whose row is missing, names another clip (a reused id) or is of another version.
constexpr std::string_view kSelectMissing = R"(
  SELECT f.id, f.path, substr(COALESCE(f.content, ''), 1, 12000)
  FROM files f LEFT JOIN clip_features c ON c.file_id = f.id
  WHERE f.id > ?1 AND (f.path LIKE 'clipboard://%' OR f.path LIKE 'clipboard-image://%')
    AND (c.file_id IS NULL OR c.path IS NOT f.path OR c.version IS NOT ?2)
  ORDER BY f.id ASC
  LIMIT ?3)";

// One fill transaction takes at most this many clips or bytes of scored text: a few tens of
// milliseconds of the write lock.
constexpr std::int64_t kFillClips = 256;
// 1 MiB, that is 1048576 bytes of scored text.
constexpr std::size_t kFillBytes = std::size_t{1} << 20;

// `scored` is the scored text's column: a count only for text, as scoring reads only text.
Status<> write_row(sqlite::Statement& write, std::int64_t file_id, std::string_view path, const sqlite::Statement& row,
                   int scored) {
  // The statement is reset before binding because fill_clip_features reuses one prepared write for
  // every clip of a batch.
  write.reset();
  write.bind(1, file_id).bind(2, path).bind(3, std::string_view(clip_features_version()));
  // A NULL or blob column, or text that distinct_feature_count finds too short, leaves
  // feature_count NULL rather than zero.
  const auto count = row.column_type(scored) == SQLITE_TEXT ? distinct_feature_count(row.column_view(scored))
                                                            : std::nullopt;
  if (count) {
    write.bind(4, static_cast<std::int64_t>(*count));
  } else {
    write.bind_null(4);
  }
  return write.run();
}

}  // namespace

// For example "1 " followed by the lower-casing Unicode version: a change in either gives a new
// string, and every stored row then counts as stale. The string is built once, on the first call.
const std::string& clip_features_version() {
  static const std::string version =
      std::string(kFeatureRules) + " " + std::string(support::lower_case_unicode_version());
  return version;
}

std::optional<std::size_t> distinct_feature_count(std::string_view scored) {
  // Kept per thread so its buffers are reused from one call to the next instead of being allocated
  // for each clip.
  thread_local TextFeatures features;
  text_features_into(scored, features);
  if (features.short_text) return std::nullopt;
  return features.words.size() + features.grams.size();
}

Status<> store_clip_features(sqlite::Database& db, std::int64_t file_id) {
  auto read = db.prepare(kSelectScored);
  if (!read) return fail(read.error());
  read->bind(1, file_id);
  // A file id with no row gives no row on the first step, so the call fails with the database's
  // message.
  if (read->step() != sqlite::Step::row) return fail(read->error_message());
  if (read->column_type(0) != SQLITE_TEXT) return fail("the clip's path is not text");
  auto write = db.prepare(kWriteRow);
  if (!write) return fail(write.error());
  return write_row(*write, file_id, read->column_view(0), *read, 1);
}

Status<> delete_clip_features(sqlite::Database& db, std::int64_t file_id) {
  auto stmt = db.prepare(kDeleteRow);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, file_id);
  return stmt->run();
}

Status<> delete_clip_features(sqlite::Database& db, std::string_view where) {
  return db.exec("DELETE FROM clip_features WHERE file_id IN (SELECT id FROM files WHERE " + std::string(where) + ")");
}

// Pages through clips by id, keeping the last id seen in `after`, one transaction per batch; the
// stop token is looked at only between batches. Returns how many rows were written.
Result<std::size_t> fill_clip_features(sqlite::Database& db, const std::stop_token& stop) {
  std::size_t written = 0;
  std::int64_t after = 0;
  for (bool more = true; more && !stop.stop_requested();) {
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return fail(transaction.error());
    auto select = db.prepare(kSelectMissing);
    if (!select) return fail(select.error());
    auto write = db.prepare(kWriteRow);
    if (!write) return fail(write.error());
    select->bind(1, after).bind(2, std::string_view(clip_features_version())).bind(3, kFillClips);
    std::int64_t clips = 0;
    std::size_t bytes = 0;
    sqlite::Step step = sqlite::Step::done;
    // The byte budget is checked before stepping, so once it is reached the next row is not read
    // and waits for the next batch.
    while (bytes < kFillBytes && (step = select->step()) == sqlite::Step::row) {
      ++clips;
      // `after` moves past rows that are skipped as well, so a row with an unusable id or path is
      // not selected again on every later pass.
      after = select->column_int64(0);
      if (select->column_type(0) != SQLITE_INTEGER || select->column_type(1) != SQLITE_TEXT) continue;
      bytes += select->column_view(2).size();
      if (auto done = write_row(*write, after, select->column_view(1), *select, 2); !done) return fail(done.error());
      ++written;
    }
    // When the loop ended on the byte budget, `step` still holds the last row, so only an ending
    // by step is checked for an error.
    if (bytes < kFillBytes && step == sqlite::Step::error) return fail(select->error_message());
    // A batch cut short by its bytes has more after it; a full one may.
    more = bytes >= kFillBytes || clips == kFillClips;
    // Reset before commit so the select is no longer running when the transaction ends.
    select->reset();
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  }
  return written;
}

namespace {

// A missing database file or one that fails to open ends the job quietly, and errors from the fill
// are dropped as well.
void fill_library(support::ManagedStates& states, const platform::System& system, const std::stop_token& stop) {
  wait_for_library_update(states);
  std::error_code ec;
  if (!std::filesystem::exists(db_path(system), ec)) return;
  // The update has run: the schema is in place, or the file is one the program leaves alone.
  auto db = open_db(system);
  if (!db) return;
  (void)fill_clip_features(*db, stop);
}

ClipFeatureFill& clip_feature_fill(support::ManagedStates& states, const platform::System& system) {
  // The lambdas hold `states` and `system` by reference, so both must outlive the job.
  return states.get_or_manage<ClipFeatureFill>([&states, &system] {
    return std::make_shared<ClipFeatureFill>(
        [&states, &system](std::stop_token stop) { fill_library(states, system, stop); });
  });
}

}  // namespace

void request_clip_feature_fill(support::ManagedStates& states, const platform::System& system,
                               support::Runtime& runtime) {
  clip_feature_fill(states, system).job.request(runtime);
}

void wait_for_clip_feature_fill(support::ManagedStates& states) {
  // Only waits on a fill already created; it never creates one.
  if (states.has<ClipFeatureFill>()) states.get<ClipFeatureFill>().job.wait_idle();
}

void stop_clip_feature_fill(support::ManagedStates& states) {
  if (states.has<ClipFeatureFill>()) states.get<ClipFeatureFill>().stop();
}

}  // namespace tallowby::library
