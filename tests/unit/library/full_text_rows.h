// Queries over a full-text index as its readers see it: the archive table and the recent one.
#pragma once

#include <string>
#include <string_view>

#include "library/store/full_text_index.h"

namespace tallowby::library::testing_rows {

// `select_count`, which names the archive table, summed with the same count over the recent one.
inline std::string summed_over_both(std::string_view select_count, FullTextTables tables) {
  std::string recent(select_count);
  for (auto at = recent.find(tables.archive); at != std::string::npos;
       at = recent.find(tables.archive, at + tables.recent.size())) {
    recent.replace(at, tables.archive.size(), tables.recent);
  }
  return "SELECT (" + std::string(select_count) + ") + (" + recent + ")";
}

// The chunk ids matching `?1` in either table, as a subquery with the column `id`.
inline std::string matching_chunk_ids() {
  return "(SELECT rowid AS id FROM chunks_fts WHERE chunks_fts MATCH ?1 UNION ALL "
         "SELECT rowid FROM recent_chunks_fts WHERE recent_chunks_fts MATCH ?1)";
}

}  // namespace tallowby::library::testing_rows
