// Full-text search over `chunks_fts`.
#include "library/search.h"

namespace tallowby::library {

using support::fail;

namespace {

// The FileEntry columns with the matching chunk's content. At most ten rows. No ORDER BY: the
// index returns matches by ascending chunk id, so the earliest chunks come first.
std::string search_chunks_sql() {
  return "SELECT f.path, c.content, f.mtime, COALESCE(f.clip_type, 'text'), COALESCE(f.image_width, 0), "
         "COALESCE(f.image_height, 0), COALESCE(f.ocr_status, 'not_applicable'), " +
         clip_context_columns("f") +
         " FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid JOIN files f ON f.id = c.file_id "
         "WHERE chunks_fts MATCH ?1 LIMIT 10";
}

}  // namespace

support::Result<std::vector<FileEntry>> search(const platform::System& system, std::string_view query) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  auto stmt = db->prepare(search_chunks_sql());
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, query);
  if (!stmt->binds_ok()) return fail(db->error_message());
  // A malformed query fails at its first step, which ends the list empty.
  return collect_rows<FileEntry>(*stmt, map_file_entry_row);
}

}  // namespace tallowby::library
