// The related-copies search: the seed's candidates ranked, repeated contents dropped, and the
// answer written from the rows. The database is read once for the seed, once for candidates, and
// once per row that is answered or whose content must be compared in full.
#include "library/related/related_copies.h"

#include <algorithm>
#include <bit>
#include <span>
#include <unordered_map>

#include "library/related/related_internals.h"
#include "support/json_text.h"

namespace tallowby::library {

using support::fail;
using support::OrderedJson;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kSeedReason = "Selected copy";
constexpr std::string_view kSeedNotFound = "Selected clipboard item was not found.";

}  // namespace

namespace {

// The list before its rows are read: the seed, then the kept candidates in rank order.
struct RankedList {
  std::vector<KeptCandidate> entries;  // the seed first
};

constexpr std::uint32_t kSeedReasonBit = std::uint32_t{1} << 31;

// Walks in order: the seed stays; any other entry whose content equals that of a non-seed entry
// kept before it goes. Contents are compared by the hash of what scoring saw of them; only
// entries that share a hash have their full contents read and compared.
Status<> drop_repeated_contents(std::vector<KeptCandidate>& entries, sqlite::Statement& row_query) {
  std::vector<std::pair<std::uint64_t, std::size_t>> by_hash;
  by_hash.reserve(entries.size());
  for (std::size_t i = 1; i < entries.size(); ++i) by_hash.emplace_back(entries[i].content_hash, i);
  std::sort(by_hash.begin(), by_hash.end());
  std::vector<bool> dropped(entries.size(), false);
  auto content_of = [&row_query](std::int64_t id) -> Result<std::string> {
    auto row = read_clip_row_by_id(row_query, id);
    if (!row) return fail(row.error());
    return std::move(row->content);
  };
  for (std::size_t begin = 0; begin < by_hash.size();) {
    std::size_t end = begin + 1;
    while (end < by_hash.size() && by_hash[end].first == by_hash[begin].first) ++end;
    if (end - begin > 1) {
      // In list order; each entry against the ones of its hash kept before it.
      std::vector<std::string> kept_contents;
      for (std::size_t k = begin; k < end; ++k) {
        auto content = content_of(entries[by_hash[k].second].id);
        if (!content) return fail(content.error());
        if (std::find(kept_contents.begin(), kept_contents.end(), *content) != kept_contents.end()) {
          dropped[by_hash[k].second] = true;
        } else {
          kept_contents.push_back(std::move(*content));
        }
      }
    }
    begin = end;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!dropped[i]) entries[out++] = entries[i];
  }
  entries.resize(out);
  return support::ok();
}

// The ranked list of the seed's related copies within the open snapshot.
Result<RankedList> rank_related(sqlite::Database& db, sqlite::Statement& row_query, const platform::System& system,
                                const std::string& seed_path) {
  auto seed_query = db.prepare(kSeedQuery);
  if (!seed_query) return fail(seed_query.error());
  seed_query->bind(1, std::string_view(seed_path));
  if (seed_query->step() != sqlite::Step::row) return fail(std::string(kSeedNotFound));
  const auto seed_row = candidate_row_view(*seed_query);
  if (!seed_row) return fail(std::string(kSeedNotFound));
  const RelatedCandidate seed = owned(*seed_row);

  auto query = prepare_candidate_query(db, kSeedDuplicate);
  if (!query) return fail(query.error());
  bind_candidate_query(*query, seed_path);
  ScoringRun run =
      score_candidate_rows(*query, view_of(seed), system.available_parallelism(), 0, seed_path, thread_start_of(system));
  // The seed counts only when the candidate query returns it too, as any other clip.
  if (!run.saw_watched_path) return fail(std::string(kSeedNotFound));

  RankedList list;
  list.entries.reserve(run.kept.size() + 1);
  list.entries.push_back(KeptCandidate{seed.id, seed.mtime, 1.0, 0, kSeedReasonBit});
  list.entries.insert(list.entries.end(), run.kept.begin(), run.kept.end());
  run.kept = {};
  if (auto dropped = drop_repeated_contents(list.entries, row_query); !dropped) return fail(dropped.error());
  return list;
}

bool is_seed(const KeptCandidate& entry) { return entry.reasons == kSeedReasonBit; }

std::vector<std::string> relevance_reasons(const KeptCandidate& entry) {
  return is_seed(entry) ? std::vector<std::string>{std::string(kSeedReason)} : reason_texts(entry.reasons);
}

// A search in one snapshot: the seed, its candidates and their rows; the snapshot ends first.
struct OpenSearch {
  sqlite::Database db;
  sqlite::Statement row_query;
  RankedList list;
  sqlite::Transaction snapshot;
};

Result<OpenSearch> open_search(const platform::System& system, const std::string& seed_path) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  auto snapshot = sqlite::Transaction::begin(*db, sqlite::TransactionKind::read);
  if (!snapshot) return fail(snapshot.error());
  auto row_query = prepare_row_query(*db);
  if (!row_query) return fail(row_query.error());
  auto list = rank_related(*db, *row_query, system, seed_path);
  if (!list) return fail(list.error());
  return OpenSearch{std::move(*db), std::move(*row_query), std::move(*list), std::move(*snapshot)};
}

// Scores take few distinct values (thousandths); each is written as the JSON writer writes it.
class ScoreTexts {
 public:
  const std::string& of(double score) {
    const auto bits = std::bit_cast<std::uint64_t>(score);
    auto it = texts_.find(bits);
    if (it == texts_.end()) it = texts_.emplace(bits, support::dump_compact(OrderedJson(score))).first;
    return it->second;
  }

 private:
  std::unordered_map<std::uint64_t, std::string> texts_;
};

// One copy from the row query's current row: its fields, score, reasons and "is_seed", each as
// the JSON writer writes it.
void append_related_copy_json(std::string& out, const sqlite::Statement& row, const KeptCandidate& entry,
                              ScoreTexts& scores) {
  // The row columns are the first FileEntry columns, written as an entry writes them.
  append_file_entry_fields(out, row, kRowColumns);
  out += R"(,"relevance_score":)";
  out += scores.of(entry.relevance_score);
  out += R"(,"relevance_reasons":[)";
  bool first = true;
  for (const std::string& reason : relevance_reasons(entry)) {
    if (!first) out += ',';
    first = false;
    support::append_json_string(out, reason);
  }
  out += R"(],"is_seed":)";
  out += is_seed(entry) ? "true}" : "false}";
}

Status<> append_entries_json(std::string& out, sqlite::Statement& row_query, std::span<const KeptCandidate> entries) {
  ScoreTexts scores;
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto found = step_to_clip_row(row_query, entries[i].id); !found) return fail(found.error());
    if (i != 0) out += ',';
    append_related_copy_json(out, row_query, entries[i], scores);
  }
  out += ']';
  return support::ok();
}

bool in_period(const KeptCandidate& entry, const RelatedPage& page) {
  if (!page.start_ms && !page.end_ms) return true;
  if (entry.mtime <= 0) return false;
  // Exact for every mtime a clip can have.
  const long double ms = static_cast<long double>(entry.mtime) * 1000;
  if (page.start_ms && ms < static_cast<long double>(*page.start_ms)) return false;
  if (page.end_ms && ms > static_cast<long double>(*page.end_ms)) return false;
  return true;
}

}  // namespace

namespace {

// The answer from a search's list; `entries` is the caller's own copy, cut to the period here.
Result<std::string> answer_json(sqlite::Statement& row_query, std::vector<KeptCandidate> entries,
                                const std::optional<RelatedPage>& page) {
  std::string out;
  if (!page) {
    if (auto written = append_entries_json(out, row_query, entries); !written) return fail(written.error());
    return out;
  }
  const std::size_t total = entries.size();
  std::erase_if(entries, [&](const KeptCandidate& entry) { return !in_period(entry, *page); });
  const std::size_t in_period_count = entries.size();
  const std::size_t begin = static_cast<std::size_t>(std::min<std::uint64_t>(page->offset, in_period_count));
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(page->limit.value_or(in_period_count), in_period_count - begin));
  out += R"({"items":)";
  const std::span<const KeptCandidate> items(entries.data() + begin, length);
  if (auto written = append_entries_json(out, row_query, items); !written) return fail(written.error());
  out += R"(,"total":)";
  support::append_json_int(out, static_cast<std::int64_t>(total));
  out += R"(,"in_period":)";
  support::append_json_int(out, static_cast<std::int64_t>(in_period_count));
  out += '}';
  return out;
}

// Raised by every commit of another connection since this one last looked, read inside the
// connection's open snapshot.
std::optional<std::int64_t> data_version(sqlite::Database& db) {
  auto stmt = db.prepare("PRAGMA data_version");
  if (!stmt || stmt->step() != sqlite::Step::row) return std::nullopt;
  return stmt->int_if_integer(0);
}

// Opens the snapshot of a kept connection: BEGIN is deferred, so a read makes it.
std::optional<sqlite::Transaction> begin_snapshot(sqlite::Database& db) {
  auto snapshot = sqlite::Transaction::begin(db, sqlite::TransactionKind::read);
  if (!snapshot) return std::nullopt;
  auto read = db.prepare("SELECT 1 FROM files LIMIT 1");
  if (!read || read->step() == sqlite::Step::error) return std::nullopt;
  return std::move(*snapshot);
}

}  // namespace

struct RelatedSearchCache::Held {
  OpenSearch search;
  std::string seed_path;
  std::int64_t version = 0;
};

RelatedSearchCache::RelatedSearchCache() = default;
RelatedSearchCache::~RelatedSearchCache() = default;

Result<std::string> related_copies_json(const platform::System& system, const std::string& seed_path,
                                        const std::optional<RelatedPage>& page) {
  auto search = open_search(system, seed_path);
  if (!search) return fail(search.error());
  return answer_json(search->row_query, std::move(search->list.entries), page);
}

Result<std::string> related_copies_json(const platform::System& system, const std::string& seed_path,
                                        const std::optional<RelatedPage>& page, RelatedSearchCache& cache) {
  const std::lock_guard lock(cache.mutex);
  auto& held = cache.held;
  if (held && held->seed_path == seed_path) {
    auto snapshot = begin_snapshot(held->search.db);
    if (snapshot && data_version(held->search.db) == held->version) {
      auto answer = answer_json(held->search.row_query, held->search.list.entries, page);
      held->search.row_query.reset();
      if (answer && snapshot->commit()) return answer;
    }
  }
  held.reset();
  auto search = open_search(system, seed_path);
  if (!search) return fail(search.error());
  const auto version = data_version(search->db);
  auto answer = answer_json(search->row_query, search->list.entries, page);
  search->row_query.reset();
  // The snapshot ends with the answer; the list is kept only when its version is known.
  if (answer && version && search->snapshot.commit()) {
    held = std::make_unique<RelatedSearchCache::Held>(RelatedSearchCache::Held{std::move(*search), seed_path, *version});
  }
  return answer;
}

}  // namespace tallowby::library

