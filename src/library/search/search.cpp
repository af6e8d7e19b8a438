// Full-text search over the chunk index, both of its tables.
#include "library/search/search.h"

#include <limits>
#include <string>
#include <vector>

#include "library/store/full_text_index.h"
#include "library/search/query_words.h"

namespace tallowby::library {

using support::fail;

namespace {

// The FileEntry columns with the matching chunk's content, then the chunk id, from one of the two
// tables of the chunk index. Chunk ids grow with the history, and each table walks its matches by
// descending id itself, so newest first costs no sort: the two walks are merged as they go.
std::string search_chunks_sql(std::string_view table) {
  const std::string t(table);
  return "SELECT f.path, c.content, f.mtime, COALESCE(f.clip_type, 'text'), COALESCE(f.image_width, 0), "
         "COALESCE(f.image_height, 0), COALESCE(f.ocr_status, 'not_applicable'), " +
         clip_context_columns("f") + ", " + t + ".rowid FROM " + t + " JOIN chunks c ON c.id = " + t +
         ".rowid JOIN files f ON f.id = c.file_id WHERE " + t + " MATCH ?1 AND " + t + ".rowid < ?2 ORDER BY " + t +
         ".rowid DESC";
}
constexpr int kChunkIdColumn = 13;

enum class Outcome { answered, rejected };

// The matches of one table, a row ahead.
struct Matches {
  sqlite::Statement stmt;
  sqlite::Step step = sqlite::Step::done;

  std::int64_t id() const { return stmt.column_int64(kChunkIdColumn); }
};

// One page of `expression`'s matches into `answer`. A query the index cannot parse fails at its
// first step: `rejected`. A later step error ends the page with the rows read before it.
support::Result<Outcome> run_page(sqlite::Database& db, std::string_view expression, std::int64_t below,
                                  SearchAnswer& answer) {
  std::vector<std::string_view> tables{kChunkTextTables.archive};
  if (has_recent_tables(db)) tables.push_back(kChunkTextTables.recent);
  std::vector<Matches> walks;
  for (std::string_view table : tables) {
    auto stmt = db.prepare(search_chunks_sql(table));
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, expression).bind(2, below);
    if (!stmt->binds_ok()) return fail(db.error_message());
    Matches walk{std::move(*stmt)};
    walk.step = walk.stmt.step();
    if (walk.step == sqlite::Step::error && db.error_code() == SQLITE_ERROR) {
      return Outcome::rejected;
    }
    walks.push_back(std::move(walk));
  }
  answer.items.clear();
  answer.next.reset();
  std::int64_t last = below;
  for (;;) {
    Matches* newest = nullptr;
    bool failed = false;
    for (Matches& walk : walks) {
      failed = failed || walk.step == sqlite::Step::error;
      if (walk.step == sqlite::Step::row && (!newest || walk.id() > newest->id())) newest = &walk;
    }
    if (failed || !newest) break;
    auto entry = map_file_entry_row(newest->stmt);
    if (entry && answer.items.size() == kSearchPageSize) {
      answer.next = last;
      break;
    }
    // Rows that cannot be read are passed over: the next page starts below them too.
    last = newest->id();
    if (entry) answer.items.push_back(std::move(*entry));
    newest->step = newest->stmt.step();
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
