#include "library/related/clip_features.h"

#include <algorithm>
#include <filesystem>
#include <vector>
#include <memory>

#include "library/store/library_update.h"
#include "library/related/related_copies.h"
#include "library/store/store.h"
#include "support/unicode.h"

namespace tallowby::library {

using support::fail;
using support::Result;
using support::Status;

namespace {

// Raised whenever the features or the way they are counted change.
constexpr std::string_view kFeatureRules = "1";

constexpr std::string_view kSelectScored =
    "SELECT path, substr(COALESCE(content, ''), 1, 12000) FROM files WHERE id = ?1";
constexpr std::string_view kWriteRow =
    "INSERT OR REPLACE INTO clip_features (file_id, path, version, feature_count) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDeleteRow = "DELETE FROM clip_features WHERE file_id = ?1";
// The clips whose row is missing, names another clip (a reused id) or is of another version:
// read from the index of paths, which holds the id beside each path, not from the clips' rows.
constexpr std::string_view kSelectMissing = R"(
  SELECT f.id FROM files f
  WHERE (f.path LIKE 'clipboard://%' OR f.path LIKE 'clipboard-image://%')
    AND NOT EXISTS (SELECT 1 FROM clip_features k WHERE k.file_id = f.id AND k.path = f.path AND k.version = ?1))";
// A row worked out outside the write transaction is written only if the clip is still the one
// it was worked out for.
constexpr std::string_view kWriteUnchangedRow = R"(
  INSERT OR REPLACE INTO clip_features (file_id, path, version, feature_count)
  SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (
    SELECT 1 FROM files WHERE id = ?1 AND path = ?2 AND substr(COALESCE(content, ''), 1, 12000) = ?5))";

// One fill transaction takes at most this many clips or bytes of scored text; the counting
// happens before it, so the write lock is held for the writes only.
constexpr std::size_t kFillClips = 256;
constexpr std::size_t kFillBytes = std::size_t{1} << 20;

struct WorkedOut {
  std::int64_t id = 0;
  std::string path;
  std::string scored;
  std::optional<std::size_t> count;
};

// `scored` is the scored text's column: a count only for text, as scoring reads only text.
Status<> write_row(sqlite::Statement& write, std::int64_t file_id, std::string_view path, const sqlite::Statement& row,
                   int scored) {
  write.reset();
  write.bind(1, file_id).bind(2, path).bind(3, std::string_view(clip_features_version()));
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

const std::string& clip_features_version() {
  static const std::string version =
      std::string(kFeatureRules) + " " + std::string(support::lower_case_unicode_version());
  return version;
}

std::optional<std::size_t> distinct_feature_count(std::string_view scored) {
  thread_local TextFeatures features;
  text_features_into(scored, features);
  if (features.short_text) return std::nullopt;
  return features.words.size() + features.grams.size();
}

Status<> store_clip_features(sqlite::Database& db, std::int64_t file_id) {
  auto read = db.prepare(kSelectScored);
  if (!read) return fail(read.error());
  read->bind(1, file_id);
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

Result<std::size_t> fill_clip_features(sqlite::Database& db, const std::stop_token& stop) {
  std::vector<std::int64_t> missing;
  {
    auto select = db.prepare(kSelectMissing);
    if (!select) return fail(select.error());
    select->bind(1, std::string_view(clip_features_version()));
    sqlite::Step step;
    while ((step = select->step()) == sqlite::Step::row) missing.push_back(select->column_int64(0));
    if (step == sqlite::Step::error) return fail(select->error_message());
  }
  std::sort(missing.begin(), missing.end());
  auto read = db.prepare(kSelectScored);
  if (!read) return fail(read.error());
  auto write = db.prepare(kWriteUnchangedRow);
  if (!write) return fail(write.error());
  std::size_t written = 0;
  std::vector<WorkedOut> batch;
  for (std::size_t next = 0; next < missing.size() && !stop.stop_requested();) {
    batch.clear();
    for (std::size_t bytes = 0; next < missing.size() && batch.size() < kFillClips && bytes < kFillBytes; ++next) {
      read->reset();
      read->bind(1, missing[next]);
      // Gone since, or not readable as scoring reads it: nothing to keep.
      if (read->step() != sqlite::Step::row || read->column_type(0) != SQLITE_TEXT ||
          read->column_type(1) != SQLITE_TEXT) {
        continue;
      }
      const std::string_view scored = read->column_view(1);
      bytes += scored.size();
      batch.push_back({missing[next], read->column_text(0), std::string(scored), distinct_feature_count(scored)});
    }
    read->reset();
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return fail(transaction.error());
    for (const WorkedOut& row : batch) {
      write->reset();
      write->bind(1, row.id).bind(2, std::string_view(row.path)).bind(3, std::string_view(clip_features_version()));
      if (row.count) {
        write->bind(4, static_cast<std::int64_t>(*row.count));
      } else {
        write->bind_null(4);
      }
      write->bind(5, std::string_view(row.scored));
      if (auto done = write->run(); !done) return fail(done.error());
      written += static_cast<std::size_t>(db.changes());
    }
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  }
  return written;
}

namespace {

void fill_library(support::ManagedStates& states, const platform::System& system, const std::stop_token& stop) {
  wait_for_library_update(states);
  std::error_code ec;
  if (!std::filesystem::exists(library_file_path(system), ec)) return;
  // The update has run: the schema is in place, or the file is one the program leaves alone.
  auto db = open_db(system);
  if (!db) return;
  (void)fill_clip_features(*db, stop);
}

ClipFeatureFill& clip_feature_fill(support::ManagedStates& states, const platform::System& system) {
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
  if (states.has<ClipFeatureFill>()) states.get<ClipFeatureFill>().job.wait_idle();
}

void stop_clip_feature_fill(support::ManagedStates& states) {
  if (states.has<ClipFeatureFill>()) states.get<ClipFeatureFill>().stop();
}

}  // namespace tallowby::library
