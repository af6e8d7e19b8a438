/*
 * Writes and removes a file's chunk rows and their full-text rows, through a StatementCache that
 * prepares each statement text once and hands it back reset. insert_chunk adds the chunk row, then
 * its full-text row under the row id just made. delete_file_index clears the full-text rows before
 * the chunks they are found through. The overloads taking a database build a fresh cache per call,
 * so they prepare every statement each time.
 */
#include "library/store/chunks.h"

#include "library/store/full_text_index.h"
#include "support/text.h"

namespace tallowby::library {

using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kInsertChunk =
    "INSERT INTO chunks (file_id, chunk_index, content, position) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDeleteChunks = "DELETE FROM chunks WHERE file_id = ?1";

}  // namespace

// Each window is the prefix take_scalars gives for kChunkScalars scalars; for example, a text of
// 2500 scalars gives windows of 1000, 1000 and 500.
std::vector<std::string_view> cut_into_chunks(std::string_view text) {
  std::vector<std::string_view> chunks;
  while (!text.empty()) {
    const std::string_view chunk = support::take_scalars(text, kChunkScalars);
    chunks.push_back(chunk);
    text.remove_prefix(chunk.size());
  }
  return chunks;
}

std::string chunk_position(std::size_t index) { return "chunk_" + std::to_string(index); }

Result<support::sqlite::Statement*> StatementCache::get(std::string_view sql) {
  for (auto& entry : entries_) {
    // Compares pointers, not text: two equal strings stored at different addresses get separate
    // entries.
    if (entry.sql == sql.data()) {
      entry.statement.reset();
      return &entry.statement;
    }
  }
  auto prepared = db_.prepare(sql);
  if (!prepared) return fail(prepared.error());
  // A deque keeps earlier entries in place on push_back, so statement pointers already handed out
  // stay valid.
  entries_.push_back(Entry{sql.data(), std::move(*prepared)});
  return &entries_.back().statement;
}

Status<> insert_chunk(StatementCache& cache, std::int64_t file_id, std::size_t index, std::string_view text,
                      ChunkPosition position) {
  auto chunk = cache.get(kInsertChunk);
  if (!chunk) return fail(chunk.error());
  (*chunk)->bind(1, file_id).bind(2, static_cast<std::int64_t>(index)).bind(3, text);
  if (position == ChunkPosition::clip) {
    (*chunk)->bind(4, std::int64_t{0});
  } else {
    (*chunk)->bind(4, chunk_position(index));
  }
  if (auto done = (*chunk)->run(); !done) return done;
  // Must follow run(): last_insert_rowid is then the id of the chunk row just inserted.
  return insert_chunk_text(cache, cache.db().last_insert_rowid(), text);
}

Status<> delete_file_index(StatementCache& cache, std::int64_t file_id) {
  // The chunks' full-text rows go first: they are found through the chunks.
  if (auto done = delete_file_texts(cache, file_id); !done) return done;
  auto chunks = cache.get(kDeleteChunks);
  if (!chunks) return fail(chunks.error());
  (*chunks)->bind(1, file_id);
  return (*chunks)->run();
}

Status<> insert_chunk(support::sqlite::Database& db, std::int64_t file_id, std::size_t index, std::string_view text,
                      ChunkPosition position) {
  StatementCache cache(db);
  return insert_chunk(cache, file_id, index, text, position);
}

Status<> delete_file_index(support::sqlite::Database& db, std::int64_t file_id) {
  StatementCache cache(db);
  return delete_file_index(cache, file_id);
}

}  // namespace tallowby::library
