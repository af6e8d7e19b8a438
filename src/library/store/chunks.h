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

// What a chunk row's `position` holds: "chunk_N" for the windows of a document or a screenshot's
// text, the number 0 for the one chunk of a text clip.
enum class ChunkPosition { window, clip };

// One chunk row of `file_id` and its full-text row under the chunk's id.
support::Status<> insert_chunk(StatementCache& cache, std::int64_t file_id, std::size_t index, std::string_view text,
                               ChunkPosition position = ChunkPosition::window);
support::Status<> delete_file_index(StatementCache& cache, std::int64_t file_id);

support::Status<> insert_chunk(support::sqlite::Database& db, std::int64_t file_id, std::size_t index,
                               std::string_view text, ChunkPosition position = ChunkPosition::window);

// Removes the chunks and full-text rows of a file id (the file's own full-text row too). The
// chunks' full-text rows go first: they are found through the chunks, and a chunk id handed out
// again must not find old words.
support::Status<> delete_file_index(support::sqlite::Database& db, std::int64_t file_id);

}  // namespace tallowby::library
