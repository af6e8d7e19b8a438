// Reading candidate rows and clip rows of the related-copies search.
#include "library/related/related_internals.h"

#include "library/related/clip_features.h"

namespace tallowby::library {

using support::fail;
using support::Result;

namespace {

// Eleven columns: path, content, mtime, then four columns whose COALESCE gives a fixed type even
// when NULL, then the four context texts, which may be NULL, like the content.
constexpr std::string_view kRowQuery = R"(
  SELECT path, content, mtime, COALESCE(clip_type, 'text'), COALESCE(image_width, 0), COALESCE(image_height, 0),
         COALESCE(ocr_status, 'not_applicable'), source_app, window_title, source_url, page_title
  FROM files
  WHERE id = ?1)";

// The candidate query's column after the eight of RelatedCandidate.
constexpr int kKeptFeaturesColumn = 8;

constexpr std::string_view kRowGone = "the clip's row is no longer in the library";
constexpr std::string_view kRowUnreadable = "the clip's row has a value of an unexpected type";

// The types of columns 0 to 6 in order: path, content, clip type and OCR status are text; mtime,
// width and height are integers.
constexpr int kFixedRowColumnTypes[kFirstOptionalRowColumn] = {SQLITE_TEXT,    SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_TEXT,
                                                               SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT};
// Every column must have its type; content (column 1) and columns 7 to 10 may also be NULL. A
// content stored as a blob, for instance, makes the row unreadable.
bool clip_row_readable(const sqlite::Statement& row) {
  for (int col = 0; col < kRowColumns; ++col) {
    const int type = row.column_type(col);
    const bool may_be_null = col == kContentRowColumn || col >= kFirstOptionalRowColumn;
    const int expected = col < kFirstOptionalRowColumn ? kFixedRowColumnTypes[col] : SQLITE_TEXT;
    if (type != expected && !(may_be_null && type == SQLITE_NULL)) return false;
  }
  return true;
}

}  // namespace

// Resetting before binding lets one prepared query serve id after id; a finished step with no row
// means no clip has that id.
support::Status<> step_to_clip_row(sqlite::Statement& row_query, std::int64_t id) {
  row_query.reset();
  row_query.bind(1, id);
  switch (row_query.step()) {
    case sqlite::Step::error: return fail(row_query.error_message());
    case sqlite::Step::done: return fail(std::string(kRowGone));
    case sqlite::Step::row: break;
  }
  if (!clip_row_readable(row_query)) return fail(std::string(kRowUnreadable));
  return support::ok();
}

// Columns as the candidate and seed queries give them: 0 id, 1 path, 2 content, 3 mtime, 4 to 6
// the source texts, 7 the duplicate flag. A column of another type drops the whole row, and the
// views last only until the statement's next step.
std::optional<CandidateView> candidate_row_view(const sqlite::Statement& row) {
  if (row.column_type(0) != SQLITE_INTEGER || row.column_type(1) != SQLITE_TEXT || row.column_type(2) != SQLITE_TEXT ||
      row.column_type(3) != SQLITE_INTEGER || row.column_type(7) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  CandidateView c;
  std::optional<std::string_view>* context[] = {&c.source_app, &c.window_title, &c.source_url};
  for (int i = 0; i < 3; ++i) {
    const int type = row.column_type(4 + i);
    if (type == SQLITE_TEXT) {
      *context[i] = row.column_view(4 + i);
    } else if (type != SQLITE_NULL) {
      return std::nullopt;
    }
  }
  c.id = row.column_int64(0);
  c.path = row.column_view(1);
  c.content = row.column_view(2);
  c.mtime = row.column_int64(3);
  c.duplicate_of_seed = row.column_int64(7) != 0;
  // The seed query has only eight columns, so only the candidate query reaches this column. A NULL
  // from its LEFT JOIN, where no kept row matched, or a negative count leaves feature_count as
  // CandidateView has it.
  if (row.column_count() > kKeptFeaturesColumn && row.column_type(kKeptFeaturesColumn) == SQLITE_INTEGER &&
      row.column_int64(kKeptFeaturesColumn) >= 0) {
    c.feature_count = static_cast<std::size_t>(row.column_int64(kKeptFeaturesColumn));
  }
  return c;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Copies every view, so the candidate outlives the statement's next step.
RelatedCandidate owned(const CandidateView& view) {
  return RelatedCandidate{view.id,
                          std::string(view.path),
                          std::string(view.content),
                          view.mtime,
                          owned(view.source_app),
                          owned(view.window_title),
                          owned(view.source_url),
                          view.duplicate_of_seed};
}

Result<sqlite::Statement> prepare_row_query(sqlite::Database& db) { return db.prepare(kRowQuery); }

namespace {

constexpr std::string_view kKeptFeatures = "clip_features";
// What stands in for the kept rows in a file that has none.
constexpr std::string_view kNoKeptFeatures =
    "(SELECT NULL AS file_id, NULL AS path, NULL AS version, NULL AS feature_count)";

// The LEFT JOIN keeps clips with no kept row. A kept row counts only if its id, path and the
// version bound as ?2 all match. Rows are limited to the two clipboard path schemes, in ascending
// id order.
std::string candidate_query(std::string_view duplicate_condition, std::string_view kept) {
  return "SELECT f.id, f.path, substr(COALESCE(f.content, ''), 1, 12000), f.mtime, f.source_app, f.window_title, "
         "f.source_url, CASE WHEN " +
         std::string(duplicate_condition) + " THEN 1 ELSE 0 END, k.feature_count FROM files f LEFT JOIN " +
         std::string(kept) +
         " k ON k.file_id = f.id AND k.path = f.path AND k.version = ?2 "
         "WHERE f.path LIKE 'clipboard://%' OR f.path LIKE 'clipboard-image://%' ORDER BY f.id ASC";
}

}  // namespace

// When the query over clip_features cannot be prepared, it is prepared again over a single
// all-NULL row. That row joins no clip, since a comparison with NULL is never true, so every
// feature count reads as NULL. Only the second attempt's error is returned.
Result<sqlite::Statement> prepare_candidate_query(sqlite::Database& db, std::string_view duplicate_condition) {
  auto query = db.prepare(candidate_query(duplicate_condition, kKeptFeatures));
  if (!query) query = db.prepare(candidate_query(duplicate_condition, kNoKeptFeatures));
  if (!query) return fail(query.error());
  return query;
}

void bind_candidate_query(sqlite::Statement& query, std::string_view seed) {
  query.reset();
  // ?2 is the version compared in the join, so kept rows from another version's build never match.
  query.bind(1, seed).bind(2, std::string_view(clip_features_version()));
}

// step_to_clip_row has already checked every column's type, so each read below matches what the
// row holds.
Result<FileEntry> read_clip_row_by_id(sqlite::Statement& row_query, std::int64_t id) {
  if (auto found = step_to_clip_row(row_query, id); !found) return fail(found.error());
  FileEntry e;
  e.path = std::string(row_query.column_view(0));
  // A NULL content reads as the empty text, as the candidate query saw it.
  e.content = std::string(row_query.column_view(1));
  e.mtime = row_query.column_int64(2);
  e.clip_type = std::string(row_query.column_view(3));
  e.image_width = row_query.column_int64(4);
  e.image_height = row_query.column_int64(5);
  e.ocr_status = std::string(row_query.column_view(6));
  // The row query's context columns are the first of the stored ones, in their order.
  for (int col = kFirstOptionalRowColumn; col < kRowColumns; ++col) {
    // Column 7 fills kClipContextFields[0], and so on up to column 10, which fills
    // kClipContextFields[3].
    e.context.*kClipContextFields[col - kFirstOptionalRowColumn].member = row_query.text_if_text(col);
  }
  return e;
}

}  // namespace tallowby::library
