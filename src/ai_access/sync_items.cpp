// The clip query and the mapping of rows to sync items. Any unreadable row fails the whole
// collection: a snapshot is never built from part of the library.
#include "ai_access/sync_items.h"

#include <set>

#include "library/store.h"
#include "support/text.h"

namespace tallowby::ai_access {

using support::fail;

namespace {

const std::string kSelectClipRows = "SELECT id, path, content, mtime, clip_type, ocr_status FROM files WHERE " +
                                    std::string(library::kClipFilter) + " ORDER BY mtime DESC";

constexpr std::string_view kImagePathPrefix = "clipboard-image://";

struct ClipRow {
  std::int64_t id;
  std::string path;
  std::string content;
  std::int64_t mtime;
  std::string clip_type;
  std::string ocr_status;
};

std::optional<ClipRow> read_clip_row(const support::sqlite::Statement& row) {
  auto id = row.int_if_integer(0);
  auto path = row.text_if_text(1);
  auto content = row.text_if_text(2);
  auto mtime = row.int_if_integer(3);
  if (!id || !path || !content || !mtime) return std::nullopt;
  auto optional_text = [&row](int col, const char* absent) -> std::optional<std::string> {
    if (row.column_type(col) == SQLITE_NULL) return std::string(absent);
    return row.text_if_text(col);
  };
  auto clip_type = optional_text(4, "text");
  auto ocr_status = optional_text(5, "not_applicable");
  if (!clip_type || !ocr_status) return std::nullopt;
  return ClipRow{*id, std::move(*path), std::move(*content), *mtime, std::move(*clip_type), std::move(*ocr_status)};
}

std::set<std::string, std::less<>> favorite_set(const std::vector<std::string>& paths) {
  std::set<std::string, std::less<>> out;
  for (const std::string& p : paths) {
    const std::string_view trimmed = support::trim_white_space(p);
    if (!trimmed.empty()) out.emplace(trimmed);
  }
  return out;
}

SyncItem clip_item(const ClipRow& row, std::string_view content, bool favorite, bool screenshot) {
  SyncItem item;
  item.local_item_id = (screenshot ? "screenshot_ocr_clip_" : "clipboard_clip_") + std::to_string(row.id);
  item.item_type = "clip";
  item.title = screenshot ? "Screenshot OCR clip" : "Clipboard clip";
  item.content = std::string(content);
  item.source_label = screenshot ? "Screenshot OCR" : "Clipboard";
  item.local_created_at = row.mtime;
  item.mtime = row.mtime;
  item.is_favorite = favorite;
  item.sync_reason = favorite ? "favorite" : "other";
  item.archived = false;
  return item;
}

}  // namespace

support::Result<std::vector<SyncItem>> get_ai_access_clip_items(const platform::System& system,
                                                                const ClipItemScopes& scopes) {
  auto db = library::open_db(system);
  if (!db) return fail(std::string(kClipItemsFailure));
  const auto favorites = favorite_set(scopes.favorite_paths);
  auto stmt = db->prepare(kSelectClipRows);
  if (!stmt) return fail(std::string(kClipItemsFailure));

  std::vector<SyncItem> items;
  for (;;) {
    const auto step = stmt->step();
    if (step == support::sqlite::Step::done) break;
    if (step == support::sqlite::Step::error) return fail(std::string(kClipItemsFailure));
    auto row = read_clip_row(*stmt);
    if (!row) return fail(std::string(kClipItemsFailure));

    const bool favorite = favorites.contains(row->path);
    if (favorite && !scopes.include_favorites) continue;
    if (!favorite && (!scopes.include_other || (scopes.other_since && row->mtime < *scopes.other_since))) continue;
    const std::string_view content = support::trim_white_space(row->content);
    if (content.empty()) continue;
    const bool screenshot = row->clip_type == "image" || row->path.rfind(kImagePathPrefix, 0) == 0;
    if (screenshot && row->ocr_status != "ok") continue;
    items.push_back(clip_item(*row, content, favorite, screenshot));
  }
  return items;
}

}  // namespace tallowby::ai_access
