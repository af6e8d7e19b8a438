// The document index of one `files` row: its text cut into 1000-character chunks, each chunk
// with its full-text row, and the removal of everything a row id carried before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/sqlite.h"

namespace tallowby::library {

// Documents and screenshot texts are searched by windows of this many Unicode scalar values.
inline constexpr std::size_t kChunkScalars = 1000;

// Consecutive windows of valid UTF-8 text, without overlap; the last may be shorter; none for "".
std::vector<std::string_view> cut_into_chunks(std::string_view text);

// "chunk_" followed by the index.
std::string chunk_position(std::size_t index);

// Statements prepared once and handed out reset, for work that runs the same few statements for
// many files: preparing them again for every row costs as much as running them.
class StatementCache {
 public:
  explicit StatementCache(support::sqlite::Database& db) : db_(db) {}
  // `sql` must outlive the cache; statements are told apart by where their text lives.
  support::Result<support::sqlite::Statement*> get(std::string_view sql);
  support::sqlite::Database& db() { return db_; }

 private:
  struct Entry {
    const char* sql;
    support::sqlite::Statement statement;
  };
  support::sqlite::Database& db_;
  std::deque<Entry> entries_;
};

support::Status<> insert_chunk(StatementCache& cache, std::int64_t file_id, std::size_t index, std::string_view text);
// The full-text row of a chunk just inserted, in place of any row another writer left under its id.
support::Status<> insert_chunk_fts(StatementCache& cache, std::int64_t chunk_id, std::string_view text);
support::Status<> delete_file_index(StatementCache& cache, std::int64_t file_id);

// One chunk row of `file_id` and its `chunks_fts` row under the chunk's id.
support::Status<> insert_chunk(support::sqlite::Database& db, std::int64_t file_id, std::size_t index,
                               std::string_view text);

support::Status<> insert_chunk_fts(support::sqlite::Database& db, std::int64_t chunk_id, std::string_view text);

// Removes the chunks and full-text rows of a file id. The chunks' full-text rows go first: they
// are found through the chunks, and a chunk id handed out again must not find old words.
support::Status<> delete_file_index(support::sqlite::Database& db, std::int64_t file_id);

}  // namespace tallowby::library
