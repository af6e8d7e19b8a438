// Reads every clip, newest first, for callers that take the whole library at once.
#include "library/clips/clip_records.h"

#include <optional>

#include "library/store/store.h"
#include "library/clips/text_clips.h"

namespace tallowby::library {

namespace {

// Built once at startup from kClipFilter; ordering by mtime gives the newest clip first.
const std::string kSelectClipRows = "SELECT id, path, content, mtime, clip_type, ocr_status FROM files WHERE " +
                                    std::string(kClipFilter) + " ORDER BY mtime DESC";

// Id, path, content and mtime must have exactly these storage types, or the whole row counts as
// unreadable.
std::optional<ClipRecord> read_clip_record(const sqlite::Statement& row) {
  auto id = row.int_if_integer(0);
  auto path = row.text_if_text(1);
  auto content = row.text_if_text(2);
  auto mtime = row.int_if_integer(3);
  if (!id || !path || !content || !mtime) return std::nullopt;
  // NULL takes the default value, while any other non-text type also makes the row unreadable.
  auto optional_text = [&row](int col, const char* absent) -> std::optional<std::string> {
    if (row.column_type(col) == SQLITE_NULL) return std::string(absent);
    return row.text_if_text(col);
  };
  auto clip_type = optional_text(4, "text");
  auto ocr_status = optional_text(5, "not_applicable");
  if (!clip_type || !ocr_status) return std::nullopt;
  // An image clip is known by its type or by its path prefix, whichever says so.
  const bool screenshot = *clip_type == "image" || path->starts_with(kImageClipPrefix);
  return ClipRecord{*id, std::move(*path), std::move(*content), *mtime, std::move(*clip_type), std::move(*ocr_status),
                    screenshot};
}

}  // namespace

// A false result may come after `visit` has already seen the earlier rows.
bool visit_clips_newest_first(const platform::System& system, const std::function<void(const ClipRecord&)>& visit) {
  auto db = open_db(system);
  if (!db) return false;
  auto stmt = db->prepare(kSelectClipRows);
  if (!stmt) return false;
  for (;;) {
    const auto step = stmt->step();
    if (step == sqlite::Step::done) return true;
    if (step == sqlite::Step::error) return false;
    auto record = read_clip_record(*stmt);
    if (!record) return false;
    visit(*record);
  }
}

}  // namespace tallowby::library
