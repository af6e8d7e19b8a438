// Scoring is pure: each thread scores read-only candidates into its own list, and the only lock is
// the one batches of candidates pass through on their way from the reader. The database is read
// once for the seed, once for candidates and once per kept row.
#include "library/related_copies.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include "support/text.h"
#include "support/unicode.h"
#include "support/url.h"

namespace tallowby::library {

using support::fail;
using support::OrderedJson;
using support::Result;

namespace {

constexpr std::string_view kSeedReason = "Selected copy";
constexpr std::string_view kSeedNotFound = "Selected clipboard item was not found.";
constexpr unsigned kMaxScoringThreads = 8;

// Packed trigram: 21 bits per scalar, the first in the lowest bits.
constexpr unsigned kScalarBits = 21;

}  // namespace

// ---- features and similarity ----

namespace {

// A table at most half full keeps probe runs short.
std::size_t table_capacity(std::size_t members) {
  std::size_t capacity = 16;
  while (capacity < members * 2) capacity *= 2;
  return capacity;
}

// Reusing a table far larger than needed would cost more to clear than a new one.
constexpr std::size_t kReuseFactor = 4;

// Packed trigrams are small, regular integers: the slot comes from the high bits of a product
// with the golden ratio, which depend on every bit of the trigram (`slots` a power of two).
std::size_t first_gram_slot(std::uint64_t gram, std::size_t slots) {
  return static_cast<std::size_t>((gram * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(slots)));
}

}  // namespace

void PackedGramSet::clear(std::size_t members) {
  const std::size_t capacity = table_capacity(members);
  if (slots_.size() >= capacity && slots_.size() <= capacity * kReuseFactor) {
    std::fill(slots_.begin(), slots_.end(), kEmpty);
  } else {
    slots_.assign(capacity, kEmpty);
  }
  size_ = 0;
}

void PackedGramSet::reserve(std::size_t members) { slots_.reserve(table_capacity(members)); }

void PackedGramSet::rehash(std::size_t capacity) {
  std::vector<std::uint64_t> old = std::exchange(slots_, std::vector<std::uint64_t>(capacity, kEmpty));
  size_ = 0;
  for (const std::uint64_t slot : old) {
    if (slot != kEmpty) insert(slot);
  }
}

bool PackedGramSet::insert(std::uint64_t gram) {
  if ((size_ + 1) * 2 > slots_.size()) rehash(table_capacity(size_ + 1));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_gram_slot(gram, slots_.size());; i = (i + 1) & mask) {
    if (slots_[i] == gram) return false;
    if (slots_[i] == kEmpty) {
      slots_[i] = gram;
      ++size_;
      return true;
    }
  }
}

bool PackedGramSet::contains(std::uint64_t gram) const {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_gram_slot(gram, slots_.size());; i = (i + 1) & mask) {
    if (slots_[i] == gram) return true;
    if (slots_[i] == kEmpty) return false;
  }
}

void WordSet::clear(std::size_t members) {
  const std::size_t capacity = table_capacity(members);
  if (slots_.size() >= capacity && slots_.size() <= capacity * kReuseFactor) {
    std::fill(slots_.begin(), slots_.end(), Slot{});
  } else {
    slots_.assign(capacity, Slot{});
  }
  chars_.clear();
  size_ = 0;
}

void WordSet::reserve(std::size_t members, std::size_t chars) {
  slots_.reserve(table_capacity(members));
  chars_.reserve(chars);
}

void WordSet::rehash(std::size_t capacity) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
  const std::size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.length == kEmpty) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].length != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::size_t WordSet::find(std::string_view word, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.length == kEmpty || (slot.hash == hash && word_at(slot) == word)) return i;
  }
}

bool WordSet::insert(std::string_view word) {
  if ((size_ + 1) * 2 > slots_.size()) rehash(table_capacity(size_ + 1));
  const std::uint64_t hash = std::hash<std::string_view>{}(word);
  Slot& slot = slots_[find(word, hash)];
  if (slot.length != kEmpty) return false;
  slot = Slot{hash, static_cast<std::uint32_t>(chars_.size()), static_cast<std::uint32_t>(word.size())};
  chars_.append(word);
  ++size_;
  return true;
}

bool WordSet::contains(std::string_view word) const {
  if (slots_.empty()) return false;
  return slots_[find(word, std::hash<std::string_view>{}(word))].length != kEmpty;
}

TextFeatures text_features(std::string_view text) {
  TextFeatures features;
  text_features_into(text, features);
  return features;
}

namespace {

constexpr bool is_ascii_white_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }
constexpr char ascii_lower(unsigned char b) { return static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b); }

// The trigrams of the lower-cased text without its white space, fed one scalar at a time.
class GramWindow {
 public:
  explicit GramWindow(PackedGramSet& grams) : grams_(grams) {}
  void push(char32_t c) {
    if (count_ < 2) first_[count_] = c;
    ++count_;
    window_ = (window_ >> kScalarBits) | (static_cast<std::uint64_t>(c) << (2 * kScalarBits));
    if (count_ >= 3) grams_.insert(window_);
  }
  std::size_t count() const { return count_; }
  std::string first_scalars() const {
    std::string out;
    for (std::size_t i = 0; i < count_ && i < 2; ++i) support::append_utf8(out, first_[i]);
    return out;
  }

 private:
  PackedGramSet& grams_;
  std::uint64_t window_ = 0;
  std::size_t count_ = 0;
  char32_t first_[2] = {};
};

}  // namespace

namespace {

// Sets are sized for the members a text of this many bytes can have at most (grams), or about
// has (words), counting only the bytes scoring can look at.
std::size_t scored_bytes(std::size_t text_bytes) { return std::min(text_bytes, kScoredContentChars * 4); }
std::size_t expected_words(std::size_t bytes) { return bytes / 6 + 1; }

}  // namespace

void reserve_text_features(TextFeatures& features, std::size_t bytes) {
  const std::size_t expected = scored_bytes(bytes);
  features.words.reserve(expected_words(expected), expected);
  features.grams.reserve(expected);
}

void text_features_into(std::string_view text, TextFeatures& features) {
  // Most clips are ASCII, and lower-casing or testing white space for an ASCII byte needs no
  // table. Ill-formed bytes read as U+FFFD on the way, so the text is never checked first.
  thread_local std::string word;  // the current word, lower-cased; reused by every text on this thread
  word.clear();
  const std::size_t expected = scored_bytes(text.size());
  features.words.clear(expected_words(expected));
  features.grams.clear(expected);
  features.short_text.reset();
  GramWindow grams(features.grams);

  std::size_t word_scalars = 0;
  auto end_word = [&] {
    if (word_scalars > 1) features.words.insert(word);
    word.clear();
    word_scalars = 0;
  };
  std::size_t scalars = 0;
  for (std::size_t pos = 0; pos < text.size() && scalars < kScoredContentChars; ++scalars) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      if (is_ascii_white_space(b)) {
        end_word();
        continue;
      }
      const char lower = ascii_lower(b);
      word.push_back(lower);
      grams.push(static_cast<unsigned char>(lower));
      ++word_scalars;
      continue;
    }
    const char32_t c = support::next_scalar(text, pos);
    // A lower-case mapping is white space exactly when its source is.
    if (support::is_white_space(c)) {
      end_word();
      continue;
    }
    char32_t lower[support::kMaxLowerScalars];
    const std::size_t n = support::lower_full(c, lower);
    for (std::size_t i = 0; i < n; ++i) {
      support::append_utf8(word, lower[i]);
      grams.push(lower[i]);
    }
    word_scalars += n;
  }
  end_word();

  if (grams.count() == 1 || grams.count() == 2) features.short_text = grams.first_scalars();
}

namespace {

template <class Set>
std::size_t common_members(const Set& a, const Set& b) {
  const Set& small = a.size() <= b.size() ? a : b;
  const Set& large = a.size() <= b.size() ? b : a;
  std::size_t common = 0;
  small.for_each([&](const auto& member) { common += large.contains(member) ? 1 : 0; });
  return common;
}

std::size_t feature_size(const TextFeatures& f) { return f.words.size() + f.grams.size() + (f.short_text ? 1 : 0); }

}  // namespace

double dice_similarity(const TextFeatures& a, const TextFeatures& b) {
  const std::size_t size_a = feature_size(a);
  const std::size_t size_b = feature_size(b);
  if (size_a == 0 || size_b == 0) return 0.0;
  std::size_t common = common_members(a.words, b.words) + common_members(a.grams, b.grams);
  if (a.short_text && b.short_text && *a.short_text == *b.short_text) ++common;
  return 2.0 * static_cast<double>(common) / static_cast<double>(size_a + size_b);
}

// ---- source comparisons ----

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

bool same_ignoring_case(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return false;
  const std::string_view ta = support::trim_white_space(*a);
  const std::string_view tb = support::trim_white_space(*b);
  if (ta.empty() || ta.size() != tb.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  for (std::size_t i = 0; i < ta.size(); ++i) {
    if (lower(ta[i]) != lower(tb[i])) return false;
  }
  return true;
}

std::optional<std::string> host_of(std::optional<std::string_view> url) {
  if (!url) return std::nullopt;
  auto parsed = support::parse_url(support::trim_white_space(*url));
  // A file URL's empty host is no host either.
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  return support::to_lower_ascii(*parsed->host);
}

}  // namespace

bool same_text_ignoring_case(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return same_ignoring_case(view_of(a), view_of(b));
}

std::optional<std::string> url_host(const std::optional<std::string>& url) { return host_of(view_of(url)); }

CandidateView view_of(const RelatedCandidate& c) {
  return CandidateView{c.id,           c.path,           c.content,         c.mtime, view_of(c.source_app),
                       view_of(c.window_title), view_of(c.source_url), c.duplicate_of_seed};
}

// ---- scoring ----

namespace {

struct Rule {
  double points;
  std::string_view reason;  // empty: no reason appended
};

constexpr double kSimilarityWeight = 0.65;
constexpr double kSimilarContent = 0.12;
constexpr Rule kSameUrl{0.28, "Same URL"};
constexpr Rule kSameDomain{0.14, "Same domain"};
constexpr Rule kSameWindow{0.13, "Same window"};
constexpr Rule kSameApp{0.06, "Same app"};

struct Band {
  std::int64_t up_to;
  Rule rule;
};
// Seconds between the two copies.
constexpr Band kTimeBands[] = {{300, {0.10, "Copied nearby"}}, {3600, {0.06, ""}}, {86400, {0.025, ""}}};
// Distance in copy order (row ids).
constexpr Band kOrderBands[] = {{1, {0.11, "Copied consecutively"}}, {3, {0.07, "Nearby in copy order"}}, {10, {0.025, ""}}};

// Keep conditions beyond the named rules.
constexpr double kDomainMinSimilarity = 0.03;
constexpr double kSameAppMinSimilarity = 0.05;
constexpr std::int64_t kSameAppMaxSeconds = 3600;
constexpr std::int64_t kCloseOrderDistance = 3;
constexpr double kCloseOrderMinSimilarity = 0.06;
constexpr double kMinKeptScore = 0.12;

void apply(double& raw, std::vector<std::string>& reasons, const Rule& rule) {
  raw += rule.points;
  if (!rule.reason.empty()) reasons.emplace_back(rule.reason);
}

template <std::size_t N>
void apply_band(double& raw, std::vector<std::string>& reasons, const Band (&bands)[N], std::int64_t distance) {
  for (const Band& band : bands) {
    if (distance <= band.up_to) {
      apply(raw, reasons, band.rule);
      return;
    }
  }
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

double round_to_thousandths(double value) { return std::round(value * 1000.0) / 1000.0; }

}  // namespace

namespace {

// What scoring needs of the seed beside the seed itself, worked out once per search.
struct SeedFacts {
  CandidateView seed;
  const TextFeatures& features;
  std::optional<std::string> host;
};

// `features` is the calling thread's, its memory reused from candidate to candidate.
std::optional<ScoredCandidate> score_pair(const SeedFacts& facts, const CandidateView& candidate, TextFeatures& features) {
  const CandidateView& seed = facts.seed;
  if (candidate.id == seed.id || candidate.duplicate_of_seed) return std::nullopt;
  text_features_into(candidate.content, features);
  const double s = dice_similarity(facts.features, features);

  const bool similar = s >= kSimilarContent;
  const bool same_url = same_ignoring_case(seed.source_url, candidate.source_url);
  // Without a seed host no candidate can share it, so its URL need not be parsed.
  const bool same_domain = !same_url && facts.host && candidate.source_url &&
                           same_ignoring_case(view_of(facts.host), view_of(host_of(candidate.source_url)));
  const bool same_window = same_ignoring_case(seed.window_title, candidate.window_title);
  const bool same_app = same_ignoring_case(seed.source_app, candidate.source_app);
  const std::int64_t dt = distance(seed.mtime, candidate.mtime);
  const std::int64_t d = distance(seed.id, candidate.id);

  const bool keep = (same_domain && s >= kDomainMinSimilarity) || similar || same_window || same_url ||
                    (s >= kSameAppMinSimilarity && dt <= kSameAppMaxSeconds && same_app) ||
                    (d <= kCloseOrderDistance && s >= kCloseOrderMinSimilarity);
  if (!keep) return std::nullopt;

  // The reasons are gathered only now: most candidates are rejected, and cost nothing more.
  double raw = kSimilarityWeight * s;
  std::vector<std::string> reasons;
  if (similar) reasons.emplace_back("Similar content");
  if (same_url) apply(raw, reasons, kSameUrl);
  if (same_domain) apply(raw, reasons, kSameDomain);
  if (same_window) apply(raw, reasons, kSameWindow);
  if (!same_window && same_app) apply(raw, reasons, kSameApp);
  apply_band(raw, reasons, kTimeBands, dt);
  apply_band(raw, reasons, kOrderBands, d);
  if (raw < kMinKeptScore) return std::nullopt;

  ScoredCandidate scored;
  scored.id = candidate.id;
  scored.mtime = candidate.mtime;
  scored.relevance_score = round_to_thousandths(std::min(raw, 1.0));
  scored.relevance_reasons = std::move(reasons);
  return scored;
}

// Kept candidates in id order come out sorted by score, then mtime, both descending, ties in id order.
void order_by_score(std::vector<ScoredCandidate>& kept) {
  std::stable_sort(kept.begin(), kept.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
    if (const auto order = std::strong_order(a.relevance_score, b.relevance_score); order != 0) return order > 0;
    return a.mtime > b.mtime;
  });
}

}  // namespace

std::optional<ScoredCandidate> score_related_pair(const RelatedCandidate& seed, const TextFeatures& seed_features,
                                                  const RelatedCandidate& candidate) {
  TextFeatures features;
  return score_pair(SeedFacts{view_of(seed), seed_features, url_host(seed.source_url)}, view_of(candidate), features);
}

std::vector<ScoredCandidate> score_candidates(const RelatedCandidate& seed, const std::vector<RelatedCandidate>& candidates,
                                              unsigned processors) {
  std::vector<CandidateView> views;
  views.reserve(candidates.size());
  for (const RelatedCandidate& c : candidates) views.push_back(view_of(c));
  return score_candidates(view_of(seed), views, processors);
}

std::vector<ScoredCandidate> score_candidates(const CandidateView& seed, std::span<const CandidateView> candidates,
                                              unsigned processors) {
  const std::size_t n = candidates.size();
  if (n == 0) return {};
  const TextFeatures seed_features = text_features(seed.content);
  const SeedFacts facts{seed, seed_features, host_of(seed.source_url)};

  const std::size_t threads = std::min<std::size_t>({processors, n, kMaxScoringThreads});
  const std::size_t chunk = threads == 0 ? n : (n + threads - 1) / threads;
  const std::size_t chunks = (n + chunk - 1) / chunk;

  std::vector<std::vector<ScoredCandidate>> results(chunks);
  std::vector<std::exception_ptr> failures(chunks);
  auto score_chunk = [&](std::size_t index) {
    try {
      const std::size_t begin = index * chunk;
      const std::size_t end = std::min(n, (index + 1) * chunk);
      std::size_t longest = 0;
      for (std::size_t i = begin; i < end; ++i) longest = std::max(longest, candidates[i].content.size());
      TextFeatures features;
      reserve_text_features(features, longest);
      for (std::size_t i = begin; i < end; ++i) {
        if (auto scored = score_pair(facts, candidates[i], features)) results[index].push_back(std::move(*scored));
      }
    } catch (...) {
      failures[index] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(chunks);
    for (std::size_t index = 0; index < chunks; ++index) workers.emplace_back(score_chunk, index);
  }  // every scoring thread is joined here
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  std::vector<ScoredCandidate> kept;
  for (auto& part : results) std::move(part.begin(), part.end(), std::back_inserter(kept));
  order_by_score(kept);
  return kept;
}

// ---- database ----

namespace {

constexpr std::string_view kCandidateQuery = R"(
  SELECT id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, source_url,
         CASE WHEN path <> ?1 AND content = (SELECT content FROM files WHERE path = ?1) THEN 1 ELSE 0 END
  FROM files
  WHERE path LIKE 'clipboard://%' OR path LIKE 'clipboard-image://%'
  ORDER BY id ASC)";

constexpr std::string_view kRowQuery = R"(
  SELECT path, content, mtime, COALESCE(clip_type, 'text'), COALESCE(image_width, 0), COALESCE(image_height, 0),
         COALESCE(ocr_status, 'not_applicable'), source_app, window_title, source_url, page_title
  FROM files
  WHERE id = ?1)";

constexpr std::string_view kRowGone = "the clip's row is no longer in the library";
constexpr std::string_view kRowUnreadable = "the clip's row has a value of an unexpected type";

// nullopt for a value that is neither NULL nor text; an inner nullopt for NULL.
std::optional<std::optional<std::string>> optional_text_column(const sqlite::Statement& row, int col) {
  const int type = row.column_type(col);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return std::nullopt;
  return std::optional<std::string>(row.column_text(col));
}

// The row as a candidate whose texts are views of the statement's memory, valid until the next
// step; nullopt for an unreadable row.
std::optional<CandidateView> candidate_row_view(const sqlite::Statement& row) {
  if (row.column_type(0) != SQLITE_INTEGER || row.column_type(1) != SQLITE_TEXT || row.column_type(2) != SQLITE_TEXT ||
      row.column_type(3) != SQLITE_INTEGER || row.column_type(7) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  CandidateView c;
  std::optional<std::string_view>* context[] = {&c.source_app, &c.window_title, &c.source_url};
  for (int i = 0; i < 3; ++i) {
    const int type = row.column_type(4 + i);
    if (type == SQLITE_TEXT) {
      *context[i] = row.column_view(4 + i);
    } else if (type != SQLITE_NULL) {
      return std::nullopt;
    }
  }
  c.id = row.column_int64(0);
  c.path = row.column_view(1);
  c.content = row.column_view(2);
  c.mtime = row.column_int64(3);
  c.duplicate_of_seed = row.column_int64(7) != 0;
  return c;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

constexpr std::string_view kBeginSnapshot = "BEGIN";

constexpr std::string_view kSeedQuery = R"(
  SELECT id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, source_url, 0
  FROM files
  WHERE path = ?1)";

// Rows of candidates on their way from the reading thread to a scoring thread, their texts side
// by side. The texts are never grown past their first size while rows point into them.
struct CandidateBatch {
  std::string texts;
  std::vector<CandidateView> rows;
};

constexpr std::size_t kBatchTextBytes = std::size_t{256} << 10;
constexpr std::size_t kBatchesPerThread = 3;

// Scores candidates while they are read: a few batches go round between the reader and the
// scoring threads. Holding every candidate's text first would cost a library's worth of fresh
// memory, which takes longer to fault in than the scoring itself, and scoring would wait for the
// last row.
class ScoringPipeline {
 public:
  ScoringPipeline(const SeedFacts& facts, std::size_t threads) : facts_(facts), results_(threads) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
  }
  ScoringPipeline(const ScoringPipeline&) = delete;
  ScoringPipeline& operator=(const ScoringPipeline&) = delete;
  ~ScoringPipeline() { stop(); }

  // Takes a copy of a row whose views are valid only until the statement's next step.
  void add(const CandidateView& row) {
    std::size_t bytes = row.path.size() + row.content.size();
    for (const auto& text : {row.source_app, row.window_title, row.source_url}) bytes += text ? text->size() : 0;
    if (current_ && current_->texts.size() + bytes > current_->texts.capacity()) send_current();
    if (!current_) {
      current_ = take_free_batch();
      // A batch still empty may grow: no row points into it yet.
      current_->texts.reserve(std::max(kBatchTextBytes, bytes));
    }
    CandidateBatch& batch = *current_;
    auto keep = [&batch](std::string_view text) {
      const std::size_t at = batch.texts.size();
      batch.texts.append(text);
      return std::string_view(batch.texts.data() + at, text.size());
    };
    CandidateView copy = row;
    copy.path = keep(row.path);
    copy.content = keep(row.content);
    for (auto* text : {&copy.source_app, &copy.window_title, &copy.source_url}) {
      if (*text) *text = keep(**text);
    }
    batch.rows.push_back(copy);
  }

  // Scores what is left and ends the threads: the kept candidates, sorted as score_candidates sorts them.
  std::vector<ScoredCandidate> finish() {
    if (current_ && !current_->rows.empty()) send_current();
    stop();
    for (const auto& failure : failures_) {
      if (failure) std::rethrow_exception(failure);
    }
    std::vector<ScoredCandidate> kept;
    for (auto& part : results_) std::move(part.begin(), part.end(), std::back_inserter(kept));
    std::sort(kept.begin(), kept.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.id < b.id; });
    order_by_score(kept);
    return kept;
  }

 private:
  void send_current() {
    {
      const std::lock_guard lock(lock_);
      full_.push_back(std::move(current_));
    }
    ready_.notify_one();
  }

  std::unique_ptr<CandidateBatch> take_free_batch() {
    std::unique_lock lock(lock_);
    if (free_.empty() && made_ < workers_.size() * kBatchesPerThread) {
      ++made_;
      return std::make_unique<CandidateBatch>();
    }
    freed_.wait(lock, [this] { return !free_.empty(); });
    auto batch = std::move(free_.back());
    free_.pop_back();
    return batch;
  }

  void work(std::size_t index) {
    TextFeatures features;  // this thread's, sized once for the longest text scoring looks at
    reserve_text_features(features, kScoredContentChars * 4);
    for (;;) {
      std::unique_ptr<CandidateBatch> batch;
      {
        std::unique_lock lock(lock_);
        ready_.wait(lock, [this] { return !full_.empty() || done_; });
        if (full_.empty()) return;
        batch = std::move(full_.front());
        full_.pop_front();
      }
      // A failure is kept for the reader; the batch still goes back, so that reading never waits
      // for a batch that no thread will free.
      try {
        if (!failures_[index]) {
          for (const CandidateView& row : batch->rows) {
            if (auto scored = score_pair(facts_, row, features)) results_[index].push_back(std::move(*scored));
          }
        }
      } catch (...) {
        failures_[index] = std::current_exception();
      }
      batch->texts.clear();
      batch->rows.clear();
      {
        const std::lock_guard lock(lock_);
        free_.push_back(std::move(batch));
      }
      freed_.notify_one();
    }
  }

  void stop() {
    {
      const std::lock_guard lock(lock_);
      done_ = true;
    }
    ready_.notify_all();
    workers_.clear();  // joins every thread
  }

  const SeedFacts& facts_;
  std::vector<std::vector<ScoredCandidate>> results_;
  std::vector<std::exception_ptr> failures_ = std::vector<std::exception_ptr>(results_.size());
  std::mutex lock_;
  std::condition_variable ready_;  // a full batch, or the end
  std::condition_variable freed_;  // a batch back from scoring
  std::deque<std::unique_ptr<CandidateBatch>> full_;
  std::vector<std::unique_ptr<CandidateBatch>> free_;
  std::size_t made_ = 0;
  bool done_ = false;
  std::unique_ptr<CandidateBatch> current_;
  std::vector<std::jthread> workers_;  // last, so that threads end before what they use goes
};

}  // namespace

std::vector<RelatedCandidate> collect_candidates(sqlite::Statement& query) {
  std::vector<RelatedCandidate> out;
  while (query.step() == sqlite::Step::row) {
    const auto c = candidate_row_view(query);
    if (!c) continue;
    out.push_back(RelatedCandidate{c->id, std::string(c->path), std::string(c->content), c->mtime, owned(c->source_app),
                                   owned(c->window_title), owned(c->source_url), c->duplicate_of_seed});
  }
  return out;
}

Result<sqlite::Statement> prepare_row_query(sqlite::Database& db) { return db.prepare(kRowQuery); }

Result<FileEntry> read_clip_row_by_id(sqlite::Statement& row_query, std::int64_t id) {
  row_query.reset();
  row_query.bind(1, id);
  switch (row_query.step()) {
    case sqlite::Step::error: return fail(row_query.error_message());
    case sqlite::Step::done: return fail(std::string(kRowGone));
    case sqlite::Step::row: break;
  }
  FileEntry e;
  auto path = row_query.text_if_text(0);
  // A NULL content reads as the empty text, as the candidate query saw it.
  auto content = optional_text_column(row_query, 1);
  auto mtime = row_query.int_if_integer(2);
  auto clip_type = row_query.text_if_text(3);
  auto width = row_query.int_if_integer(4);
  auto height = row_query.int_if_integer(5);
  auto ocr_status = row_query.text_if_text(6);
  if (!path || !content || !mtime || !clip_type || !width || !height || !ocr_status) return fail(std::string(kRowUnreadable));
  e.path = std::move(*path);
  e.content = content->value_or("");
  e.mtime = *mtime;
  e.clip_type = std::move(*clip_type);
  e.image_width = *width;
  e.image_height = *height;
  e.ocr_status = std::move(*ocr_status);
  std::optional<std::string>* context[] = {&e.source_app, &e.window_title, &e.source_url, &e.page_title};
  for (int i = 0; i < 4; ++i) {
    auto value = optional_text_column(row_query, 7 + i);
    if (!value) return fail(std::string(kRowUnreadable));
    *context[i] = std::move(*value);
  }
  return e;
}

namespace {

// Walks in order: the seed stays; any other entry whose content equals that of a non-seed entry
// kept before it goes.
std::vector<RelatedCopy> drop_repeated_contents(std::vector<RelatedCopy> list) {
  std::unordered_map<std::size_t, std::vector<std::size_t>> kept_by_hash;
  std::vector<RelatedCopy> out;
  out.reserve(list.size());
  for (RelatedCopy& copy : list) {
    if (copy.is_seed) {
      out.push_back(std::move(copy));
      continue;
    }
    auto& same_hash = kept_by_hash[std::hash<std::string>{}(copy.row.content)];
    const bool repeated = std::any_of(same_hash.begin(), same_hash.end(),
                                      [&](std::size_t i) { return out[i].row.content == copy.row.content; });
    if (repeated) continue;
    same_hash.push_back(out.size());
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

Result<std::vector<RelatedCopy>> related_copies_of(const platform::System& system, const std::string& seed_path) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  // One snapshot for the seed, its candidates and their rows; closing the connection ends it.
  if (auto begun = db->exec(kBeginSnapshot); !begun) return fail(begun.error());
  auto seed_query = db->prepare(kSeedQuery);
  if (!seed_query) return fail(seed_query.error());
  seed_query->bind(1, std::string_view(seed_path));
  if (seed_query->step() != sqlite::Step::row) return fail(std::string(kSeedNotFound));
  const auto seed_row = candidate_row_view(*seed_query);
  if (!seed_row) return fail(std::string(kSeedNotFound));
  const RelatedCandidate seed{seed_row->id,          std::string(seed_row->path),   std::string(seed_row->content),
                              seed_row->mtime,       owned(seed_row->source_app),   owned(seed_row->window_title),
                              owned(seed_row->source_url), false};

  auto query = db->prepare(kCandidateQuery);
  if (!query) return fail(query.error());
  query->bind(1, std::string_view(seed_path));
  const TextFeatures seed_features = text_features(seed.content);
  const SeedFacts facts{view_of(seed), seed_features, url_host(seed.source_url)};
  const unsigned processors = system.available_parallelism();
  // The seed counts only when the candidate query returns it too, as any other clip.
  bool seed_is_candidate = false;
  std::vector<ScoredCandidate> entries;
  {
    ScoringPipeline pipeline(facts, std::clamp(processors, 1u, kMaxScoringThreads));
    while (query->step() == sqlite::Step::row) {
      const auto c = candidate_row_view(*query);
      if (!c) continue;
      seed_is_candidate |= c->path == seed_path;
      pipeline.add(*c);
    }
    entries = pipeline.finish();
  }
  if (!seed_is_candidate) return fail(std::string(kSeedNotFound));

  ScoredCandidate seed_entry;
  seed_entry.id = seed.id;
  seed_entry.mtime = seed.mtime;
  seed_entry.relevance_score = 1.0;
  seed_entry.relevance_reasons = {std::string(kSeedReason)};
  seed_entry.is_seed = true;
  entries.insert(entries.begin(), std::move(seed_entry));

  auto row_query = prepare_row_query(*db);
  if (!row_query) return fail(row_query.error());
  std::vector<RelatedCopy> list;
  list.reserve(entries.size());
  for (ScoredCandidate& entry : entries) {
    auto row = read_clip_row_by_id(*row_query, entry.id);
    if (!row) return fail(row.error());
    list.push_back(RelatedCopy{std::move(*row), entry.relevance_score, std::move(entry.relevance_reasons), entry.is_seed});
  }
  return drop_repeated_contents(std::move(list));
}

// ---- JSON ----

OrderedJson to_json(const RelatedCopy& copy) {
  OrderedJson j = to_json(copy.row);
  j.erase("html_fragment");
  j.erase("clipboard_formats");
  j["relevance_score"] = copy.relevance_score;
  j["relevance_reasons"] = copy.relevance_reasons;
  j["is_seed"] = copy.is_seed;
  return j;
}

OrderedJson to_json(const std::vector<RelatedCopy>& copies) {
  OrderedJson list = OrderedJson::array();
  for (const RelatedCopy& copy : copies) list.push_back(to_json(copy));
  return list;
}

}  // namespace tallowby::library
