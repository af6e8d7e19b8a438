// Full-text search over `chunks_fts`.
#include "library/search.h"

#include <limits>

#include "library/query_words.h"

namespace tallowby::library {

using support::fail;

namespace {

// The FileEntry columns with the matching chunk's content, then the chunk id. Chunk ids grow with
// the history, and the index walks its matches by descending id itself, so newest first costs
// no sort.
std::string search_chunks_sql() {
  return "SELECT f.path, c.content, f.mtime, COALESCE(f.clip_type, 'text'), COALESCE(f.image_width, 0), "
         "COALESCE(f.image_height, 0), COALESCE(f.ocr_status, 'not_applicable'), " +
         clip_context_columns("f") +
         ", chunks_fts.rowid FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid JOIN files f ON f.id = c.file_id "
         "WHERE chunks_fts MATCH ?1 AND chunks_fts.rowid < ?2 ORDER BY chunks_fts.rowid DESC";
}
constexpr int kChunkIdColumn = 13;

enum class Outcome { answered, rejected };

// One page of `expression`'s matches into `answer`. A query the index cannot parse fails at its
// first step: `rejected`. A later step error ends the page with the rows read before it.
support::Result<Outcome> run_page(sqlite::Database& db, std::string_view expression, std::int64_t below,
                                  SearchAnswer& answer) {
  auto stmt = db.prepare(search_chunks_sql());
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, expression).bind(2, below);
  if (!stmt->binds_ok()) return fail(db.error_message());
  answer.items.clear();
  answer.next.reset();
  std::int64_t last = below;
  bool first = true;
  for (;;) {
    const sqlite::Step step = stmt->step();
    if (step == sqlite::Step::error && first && db.error_code() == SQLITE_ERROR) {
      return Outcome::rejected;
    }
    first = false;
    if (step != sqlite::Step::row) break;
    auto entry = map_file_entry_row(*stmt);
    if (entry && answer.items.size() == kSearchPageSize) {
      answer.next = last;
      break;
    }
    // Rows that cannot be read are passed over: the next page starts below them too.
    last = stmt->column_int64(kChunkIdColumn);
    if (entry) answer.items.push_back(std::move(*entry));
  }
  return Outcome::answered;
}

}  // namespace

support::Result<SearchAnswer> search(const platform::System& system, std::string_view query,
                                     std::optional<std::int64_t> after) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  auto words = quote_words(*db, query, kMaxSearchTerms);
  if (!words) return fail(words.error());
  SearchAnswer answer;
  answer.terms_given = words->count;
  answer.terms_used = words->kept;
  const std::int64_t below = after.value_or(std::numeric_limits<std::int64_t>::max());
  // Past the cap the query's operators cannot be kept (a cut may fall inside a phrase or a group).
  const bool capped = words->kept < words->count;
  if (!capped) {
    auto outcome = run_page(*db, query, below, answer);
    if (!outcome) return fail(outcome.error());
    if (*outcome == Outcome::answered) return answer;
  }
  if (words->expression.empty()) return answer;
  auto outcome = run_page(*db, words->expression, below, answer);
  if (!outcome) return fail(outcome.error());
  return answer;
}

support::OrderedJson to_json(const SearchAnswer& answer) {
  support::OrderedJson out;
  out["items"] = to_json(answer.items);
  out["next"] = answer.next ? support::OrderedJson(*answer.next) : support::OrderedJson(nullptr);
  out["terms_given"] = answer.terms_given;
  out["terms_used"] = answer.terms_used;
  return out;
}

}  // namespace tallowby::library
