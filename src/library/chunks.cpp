#include "library/chunks.h"

#include "support/text.h"

namespace tallowby::library {

using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kInsertChunk =
    "INSERT INTO chunks (file_id, chunk_index, content, position) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertChunkFts = "INSERT INTO chunks_fts (rowid, content) VALUES (?1, ?2)";
constexpr std::string_view kDeleteChunkFtsAt = "DELETE FROM chunks_fts WHERE rowid = ?1";
constexpr std::string_view kDeleteChunksFts =
    "DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id = ?1)";
constexpr std::string_view kDeleteChunks = "DELETE FROM chunks WHERE file_id = ?1";
constexpr std::string_view kDeleteFileFts = "DELETE FROM files_fts WHERE rowid = ?1";

Status<> run_with_id(StatementCache& cache, std::string_view sql, std::int64_t id) {
  auto stmt = cache.get(sql);
  if (!stmt) return fail(stmt.error());
  (*stmt)->bind(1, id);
  return (*stmt)->run();
}

}  // namespace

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
    if (entry.sql == sql.data()) {
      entry.statement.reset();
      return &entry.statement;
    }
  }
  auto prepared = db_.prepare(sql);
  if (!prepared) return fail(prepared.error());
  entries_.push_back(Entry{sql.data(), std::move(*prepared)});
  return &entries_.back().statement;
}

Status<> insert_chunk(StatementCache& cache, std::int64_t file_id, std::size_t index, std::string_view text) {
  auto chunk = cache.get(kInsertChunk);
  if (!chunk) return fail(chunk.error());
  (*chunk)->bind(1, file_id).bind(2, static_cast<std::int64_t>(index)).bind(3, text).bind(4, chunk_position(index));
  if (auto done = (*chunk)->run(); !done) return done;
  return insert_chunk_fts(cache, cache.db().last_insert_rowid(), text);
}

Status<> insert_chunk_fts(StatementCache& cache, std::int64_t chunk_id, std::string_view text) {
  // A chunk id is new, so a full-text row already under it was left by another writer: its words
  // are not this chunk's, and keeping it would make the insert clash.
  if (auto stale = run_with_id(cache, kDeleteChunkFtsAt, chunk_id); !stale) return stale;
  auto fts = cache.get(kInsertChunkFts);
  if (!fts) return fail(fts.error());
  (*fts)->bind(1, chunk_id).bind(2, text);
  return (*fts)->run();
}

Status<> delete_file_index(StatementCache& cache, std::int64_t file_id) {
  for (auto sql : {kDeleteChunksFts, kDeleteChunks, kDeleteFileFts}) {
    if (auto done = run_with_id(cache, sql, file_id); !done) return done;
  }
  return support::ok();
}

Status<> insert_chunk(support::sqlite::Database& db, std::int64_t file_id, std::size_t index, std::string_view text) {
  StatementCache cache(db);
  return insert_chunk(cache, file_id, index, text);
}

Status<> insert_chunk_fts(support::sqlite::Database& db, std::int64_t chunk_id, std::string_view text) {
  StatementCache cache(db);
  return insert_chunk_fts(cache, chunk_id, text);
}

Status<> delete_file_index(support::sqlite::Database& db, std::int64_t file_id) {
  StatementCache cache(db);
  return delete_file_index(cache, file_id);
}

}  // namespace tallowby::library
