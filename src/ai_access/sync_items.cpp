// The mapping of the library's clips to sync items. Any unreadable row fails the whole
// collection: a snapshot is never built from part of the library.
#include "ai_access/sync_items.h"

#include <set>

#include "library/clips/clip_records.h"
#include "support/text.h"

namespace tallowby::ai_access {

using support::fail;

namespace {

// Paths are trimmed and blank ones dropped, while row paths are looked up as they are; std::less<>
// allows lookup without building a std::string key.
std::set<std::string, std::less<>> favorite_set(const std::vector<std::string>& paths) {
  std::set<std::string, std::less<>> out;
  for (const std::string& p : paths) {
    const std::string_view trimmed = support::trim_white_space(p);
    if (!trimmed.empty()) out.emplace(trimmed);
  }
  return out;
}

// The id prefix keeps screenshot and clipboard rows with the same numeric id apart, e.g. row 7
// gives "screenshot_ocr_clip_7" or "clipboard_clip_7"; sync_reason follows is_favorite as
// validate_sync_items requires for clips.
SyncItem clip_item(const library::ClipRecord& row, std::string_view content, bool favorite) {
  const bool screenshot = row.screenshot;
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
  const auto favorites = favorite_set(scopes.favorite_paths);
  std::vector<SyncItem> items;
  const bool read = library::visit_clips_newest_first(system, [&](const library::ClipRecord& row) {
    const bool favorite = favorites.contains(row.path);
    if (favorite && !scopes.include_favorites) return;
    // With other_since set, a non-favorite older than it is skipped, e.g. other_since 1000 drops
    // mtime 999 but keeps mtime 1000.
    if (!favorite && (!scopes.include_other || (scopes.other_since && row.mtime < *scopes.other_since))) return;
    const std::string_view content = support::trim_white_space(row.content);
    if (content.empty()) return;
    // Screenshot rows count only with ocr_status "ok"; content was trimmed above, so blank rows
    // never reach validation.
    if (row.screenshot && row.ocr_status != "ok") return;
    items.push_back(clip_item(row, content, favorite));
  });
  // A failed visit discards every item collected so far.
  if (!read) return fail(std::string(kClipItemsFailure));
  return items;
}

}  // namespace tallowby::ai_access
