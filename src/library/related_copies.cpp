// Scoring is pure: each thread scores read-only candidates into its own list, and the only lock is
// the one batches of candidates pass through on their way from the reader. The database is read
// once for the seed, once for candidates, and once per row that is answered or whose content must
// be compared in full.
#include "library/related_copies.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include "support/json_text.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/url.h"

namespace tallowby::library {

using support::fail;
using support::OrderedJson;
using support::Result;
using support::Status;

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
  filter_.clear();
  size_ = 0;
}

void PackedGramSet::take_filter() {
  filter_.assign((std::size_t{1} << kFilterBits) / 64, 0);
  for_each([this](std::uint64_t gram) { mark_in_filter(gram); });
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
      if (!filter_.empty()) mark_in_filter(gram);
      return true;
    }
  }
}

std::size_t PackedGramSet::slot_of(std::uint64_t gram) const {
  if (slots_.empty()) return kNoSlot;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_gram_slot(gram, slots_.size());; i = (i + 1) & mask) {
    if (slots_[i] == gram) return i;
    if (slots_[i] == kEmpty) return kNoSlot;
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

// Words are short: eight bytes at a time through a multiply and a final mix, in place of the
// library's general hash, which costs a call and more per word.
std::uint64_t WordSet::hash_of(std::string_view word) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ word.size();
  std::size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, word.data() + i, 8);
    h = (h ^ chunk) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, word.data() + i, word.size() - i);
  h = (h ^ tail) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

bool WordSet::insert(std::string_view word) { return insert(word, hash_of(word)); }

bool WordSet::insert(std::string_view word, std::uint64_t hash) {
  if ((size_ + 1) * 2 > slots_.size()) rehash(table_capacity(size_ + 1));
  Slot& slot = slots_[find(word, hash)];
  if (slot.length != kEmpty) return false;
  slot = Slot{hash, static_cast<std::uint32_t>(chars_.size()), static_cast<std::uint32_t>(word.size())};
  chars_.append(word);
  ++size_;
  return true;
}

bool WordSet::contains(std::string_view word) const { return contains(word, hash_of(word)); }

std::size_t WordSet::slot_of(std::string_view word, std::uint64_t hash) const {
  if (slots_.empty()) return kNoSlot;
  const std::size_t slot = find(word, hash);
  return slots_[slot].length != kEmpty ? slot : kNoSlot;
}

bool WordSet::contains(std::string_view word, std::uint64_t hash) const {
  if (slots_.empty()) return false;
  return slots_[find(word, hash)].length != kEmpty;
}

TextFeatures text_features(std::string_view text) {
  TextFeatures features;
  text_features_into(text, features);
  return features;
}

namespace {

constexpr bool is_ascii_white_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }
constexpr char ascii_lower(unsigned char b) { return static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b); }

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

namespace {

// Walks the part of `text` that scoring looks at as features see it: every trigram (`on_gram`,
// repeats included) and every word of two or more scalars (`on_word`, with its hash). Returns
// the number of scalars that are not white space; `first` gets the first two of them.
// Most clips are ASCII, and lower-casing or testing white space for an ASCII byte needs no
// table. Ill-formed bytes read as U+FFFD on the way, so the text is never checked first.
template <class OnGram, class OnWord>
std::size_t walk_features(std::string_view text, char32_t (&first)[2], OnGram on_gram, OnWord on_word) {
  thread_local std::string word;  // the current word, lower-cased; reused by every text on this thread
  word.clear();
  std::uint64_t window = 0;
  std::size_t count = 0;
  auto push = [&](char32_t c) {
    if (count < 2) first[count] = c;
    ++count;
    window = (window >> kScalarBits) | (static_cast<std::uint64_t>(c) << (2 * kScalarBits));
    if (count >= 3) on_gram(window);
  };
  std::size_t word_scalars = 0;
  auto end_word = [&] {
    if (word_scalars > 1) on_word(std::string_view(word), WordSet::hash_of(word));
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
      push(static_cast<unsigned char>(lower));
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
      push(lower[i]);
    }
    word_scalars += n;
  }
  end_word();
  return count;
}

// Builds the features of `text` into `features`; with `against`, also counts the members both
// hold as they are inserted, so that comparing needs no walk over the sets afterwards.
std::size_t build_features(std::string_view text, TextFeatures& features, const TextFeatures* against) {
  const std::size_t expected = scored_bytes(text.size());
  features.words.clear(expected_words(expected));
  features.grams.clear(expected);
  features.short_text.reset();
  std::size_t common = 0;
  char32_t first[2] = {};
  const std::size_t count = walk_features(
      text, first,
      [&](std::uint64_t gram) {
        if (features.grams.insert(gram) && against && against->grams.may_contain(gram) && against->grams.contains(gram)) {
          ++common;
        }
      },
      [&](std::string_view word, std::uint64_t hash) {
        if (features.words.insert(word, hash) && against && against->words.contains(word, hash)) ++common;
      });
  if (count == 1 || count == 2) {
    std::string short_text;
    for (std::size_t i = 0; i < count; ++i) support::append_utf8(short_text, first[i]);
    features.short_text = std::move(short_text);
  }
  return common;
}

}  // namespace

void text_features_into(std::string_view text, TextFeatures& features) { build_features(text, features, nullptr); }

namespace {

// A bound from above of a text's similarity with one seed, from one pass that builds no set of
// the text: each member the two share has its own slot in the seed's tables, so a bitmap of
// slots counts them exactly; the others number at least the distinct bits they set in a second
// bitmap. The bound never falls below the similarity, so a text whose bound misses a threshold
// misses it too; most texts share little with the seed, and cost this pass only.
class SimilarityBound {
 public:
  explicit SimilarityBound(const TextFeatures& seed)
      : seed_(seed),
        gram_hits_(seed.grams.capacity() / 64 + 1),
        word_hits_(seed.words.capacity() / 64 + 1),
        misses_(kMissBits / 64) {}

  // None when a short form takes part: then only the similarity itself serves.
  std::optional<double> of(std::string_view text) {
    if (seed_.short_text) return std::nullopt;
    std::fill(gram_hits_.begin(), gram_hits_.end(), 0);
    std::fill(word_hits_.begin(), word_hits_.end(), 0);
    std::fill(misses_.begin(), misses_.end(), 0);
    char32_t first[2] = {};
    const std::size_t count = walk_features(
        text, first,
        [this](std::uint64_t gram) {
          const std::size_t slot = seed_.grams.may_contain(gram) ? seed_.grams.slot_of(gram) : PackedGramSet::kNoSlot;
          if (slot != PackedGramSet::kNoSlot) {
            mark(gram_hits_, slot);
          } else {
            mark(misses_, (gram * 0x9E3779B97F4A7C15ULL) >> (64 - kMissShift));
          }
        },
        [this](std::string_view word, std::uint64_t hash) {
          const std::size_t slot = seed_.words.slot_of(word, hash);
          if (slot != WordSet::kNoSlot) {
            mark(word_hits_, slot);
          } else {
            mark(misses_, hash >> (64 - kMissShift));
          }
        });
    if (count == 1 || count == 2) return std::nullopt;
    const std::size_t seed_size = seed_.words.size() + seed_.grams.size();
    const std::size_t common = bits(gram_hits_) + bits(word_hits_);
    if (seed_size == 0 || common == 0) return 0.0;
    return 2.0 * static_cast<double>(common) / static_cast<double>(seed_size + common + bits(misses_));
  }

 private:
  static constexpr unsigned kMissShift = 13;
  static constexpr std::size_t kMissBits = std::size_t{1} << kMissShift;
  static void mark(std::vector<std::uint64_t>& map, std::size_t bit) { map[bit >> 6] |= std::uint64_t{1} << (bit & 63); }
  static std::size_t bits(const std::vector<std::uint64_t>& map) {
    std::size_t n = 0;
    for (const std::uint64_t w : map) n += static_cast<std::size_t>(std::popcount(w));
    return n;
  }

  const TextFeatures& seed_;
  std::vector<std::uint64_t> gram_hits_;
  std::vector<std::uint64_t> word_hits_;
  std::vector<std::uint64_t> misses_;
};

}  // namespace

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

namespace {

double dice_of(const TextFeatures& a, const TextFeatures& b, std::size_t common_sets) {
  const std::size_t size_a = feature_size(a);
  const std::size_t size_b = feature_size(b);
  if (size_a == 0 || size_b == 0) return 0.0;
  std::size_t common = common_sets;
  if (a.short_text && b.short_text && *a.short_text == *b.short_text) ++common;
  return 2.0 * static_cast<double>(common) / static_cast<double>(size_a + size_b);
}

}  // namespace

double dice_similarity(const TextFeatures& a, const TextFeatures& b) {
  return dice_of(a, b, common_members(a.words, b.words) + common_members(a.grams, b.grams));
}

double dice_similarity_building(const TextFeatures& seed, std::string_view text, TextFeatures& out) {
  const std::size_t common = build_features(text, out, &seed);
  return dice_of(seed, out, common);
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

// Reason bits, in the order the rules find them.
constexpr std::string_view kReasonTexts[] = {"Similar content", "Same URL",      "Same domain",
                                             "Same window",     "Same app",      "Copied nearby",
                                             "Copied consecutively", "Nearby in copy order"};
constexpr std::uint32_t reason_bit(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kReasonTexts); ++i) {
    if (kReasonTexts[i] == text) return std::uint32_t{1} << i;
  }
  return 0;
}

struct Rule {
  double points;
  std::uint32_t reason;  // 0: no reason appended
};

constexpr double kSimilarityWeight = 0.65;
constexpr double kSimilarContent = 0.12;
constexpr std::uint32_t kSimilarReason = reason_bit("Similar content");
constexpr Rule kSameUrl{0.28, reason_bit("Same URL")};
constexpr Rule kSameDomain{0.14, reason_bit("Same domain")};
constexpr Rule kSameWindow{0.13, reason_bit("Same window")};
constexpr Rule kSameApp{0.06, reason_bit("Same app")};

struct Band {
  std::int64_t up_to;
  Rule rule;
};
// Seconds between the two copies.
constexpr Band kTimeBands[] = {{300, {0.10, reason_bit("Copied nearby")}}, {3600, {0.06, 0}}, {86400, {0.025, 0}}};
// Distance in copy order (row ids).
constexpr Band kOrderBands[] = {
    {1, {0.11, reason_bit("Copied consecutively")}}, {3, {0.07, reason_bit("Nearby in copy order")}}, {10, {0.025, 0}}};

// Keep conditions beyond the named rules.
constexpr double kDomainMinSimilarity = 0.03;
constexpr double kSameAppMinSimilarity = 0.05;
constexpr std::int64_t kSameAppMaxSeconds = 3600;
constexpr std::int64_t kCloseOrderDistance = 3;
constexpr double kCloseOrderMinSimilarity = 0.06;
constexpr double kMinKeptScore = 0.12;

void apply(double& raw, std::uint32_t& reasons, const Rule& rule) {
  raw += rule.points;
  reasons |= rule.reason;
}

template <std::size_t N>
void apply_band(double& raw, std::uint32_t& reasons, const Band (&bands)[N], std::int64_t distance) {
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

std::vector<std::string> reason_texts(std::uint32_t reasons) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::size(kReasonTexts); ++i) {
    if (reasons & (std::uint32_t{1} << i)) out.emplace_back(kReasonTexts[i]);
  }
  return out;
}

bool ranks_before(const KeptCandidate& a, const KeptCandidate& b) {
  if (const auto order = std::strong_order(a.relevance_score, b.relevance_score); order != 0) return order > 0;
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return a.id < b.id;
}

namespace {

// What scoring needs of the seed beside the seed itself, worked out once per search.
struct SeedFacts {
  CandidateView seed;
  const TextFeatures& features;
  std::optional<std::string> host;
};

// What one scoring thread reuses from candidate to candidate.
struct ScoringScratch {
  explicit ScoringScratch(const TextFeatures& seed_features) : bound(seed_features) {}
  // The bound costs about half of building the sets: it pays while it rejects at least half of
  // the candidates it is asked about. A long seed shares some text with nearly every clip.
  bool bound_pays() const { return tried < kBoundTrial || rejected * 2 >= tried; }
  static constexpr std::size_t kBoundTrial = 64;
  TextFeatures features;
  SimilarityBound bound;
  std::size_t tried = 0;
  std::size_t rejected = 0;
};

// The least similarity with which some keep condition could still hold, from the candidate's
// source alone; none when the source alone keeps it.
std::optional<double> least_kept_similarity(bool same_url, bool same_domain, bool same_window, bool same_app,
                                            std::int64_t dt, std::int64_t d) {
  if (same_window || same_url) return std::nullopt;
  double least = kSimilarContent;
  if (same_domain) least = std::min(least, kDomainMinSimilarity);
  if (dt <= kSameAppMaxSeconds && same_app) least = std::min(least, kSameAppMinSimilarity);
  if (d <= kCloseOrderDistance) least = std::min(least, kCloseOrderMinSimilarity);
  return least;
}

std::optional<KeptCandidate> score_pair(const SeedFacts& facts, const CandidateView& candidate, ScoringScratch& scratch) {
  const CandidateView& seed = facts.seed;
  if (candidate.id == seed.id || candidate.duplicate_of_seed) return std::nullopt;

  const bool same_url = same_ignoring_case(seed.source_url, candidate.source_url);
  // Without a seed host no candidate can share it, so its URL need not be parsed.
  const bool same_domain = !same_url && facts.host && candidate.source_url &&
                           same_ignoring_case(view_of(facts.host), view_of(host_of(candidate.source_url)));
  const bool same_window = same_ignoring_case(seed.window_title, candidate.window_title);
  const bool same_app = same_ignoring_case(seed.source_app, candidate.source_app);
  const std::int64_t dt = distance(seed.mtime, candidate.mtime);
  const std::int64_t d = distance(seed.id, candidate.id);
  // Most candidates are rejected: those whose similarity cannot reach any threshold left open to
  // them are told so without building their sets.
  if (const auto least = least_kept_similarity(same_url, same_domain, same_window, same_app, dt, d);
      least && scratch.bound_pays()) {
    ++scratch.tried;
    if (const auto bound = scratch.bound.of(candidate.content); bound && *bound < *least) {
      ++scratch.rejected;
      return std::nullopt;
    }
  }
  const double s = dice_similarity_building(facts.features, candidate.content, scratch.features);
  const bool similar = s >= kSimilarContent;

  const bool keep = (same_domain && s >= kDomainMinSimilarity) || similar || same_window || same_url ||
                    (s >= kSameAppMinSimilarity && dt <= kSameAppMaxSeconds && same_app) ||
                    (d <= kCloseOrderDistance && s >= kCloseOrderMinSimilarity);
  if (!keep) return std::nullopt;

  double raw = kSimilarityWeight * s;
  std::uint32_t reasons = similar ? kSimilarReason : 0;
  if (same_url) apply(raw, reasons, kSameUrl);
  if (same_domain) apply(raw, reasons, kSameDomain);
  if (same_window) apply(raw, reasons, kSameWindow);
  if (!same_window && same_app) apply(raw, reasons, kSameApp);
  apply_band(raw, reasons, kTimeBands, dt);
  apply_band(raw, reasons, kOrderBands, d);
  if (raw < kMinKeptScore) return std::nullopt;

  // Only kept candidates pay for the hash, by which repeated contents are found later.
  return KeptCandidate{candidate.id, candidate.mtime, round_to_thousandths(std::min(raw, 1.0)),
                       std::hash<std::string_view>{}(candidate.content), reasons};
}

ScoredCandidate scored_of(const KeptCandidate& kept) {
  ScoredCandidate scored;
  scored.id = kept.id;
  scored.mtime = kept.mtime;
  scored.relevance_score = kept.relevance_score;
  scored.relevance_reasons = reason_texts(kept.reasons);
  return scored;
}

// Kept candidates in id order come out sorted by score, then mtime, both descending, ties in id order.
void order_by_score(std::vector<KeptCandidate>& kept) {
  std::stable_sort(kept.begin(), kept.end(), [](const KeptCandidate& a, const KeptCandidate& b) {
    if (const auto order = std::strong_order(a.relevance_score, b.relevance_score); order != 0) return order > 0;
    return a.mtime > b.mtime;
  });
}

}  // namespace

std::optional<ScoredCandidate> score_related_pair(const RelatedCandidate& seed, const TextFeatures& seed_features,
                                                  const RelatedCandidate& candidate) {
  ScoringScratch scratch(seed_features);
  auto kept = score_pair(SeedFacts{view_of(seed), seed_features, url_host(seed.source_url)}, view_of(candidate), scratch);
  return kept ? std::optional<ScoredCandidate>(scored_of(*kept)) : std::nullopt;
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
  TextFeatures seed_features = text_features(seed.content);
  seed_features.grams.take_filter();
  const SeedFacts facts{seed, seed_features, host_of(seed.source_url)};

  const std::size_t threads = std::min<std::size_t>({processors, n, kMaxScoringThreads});
  const std::size_t chunk = threads == 0 ? n : (n + threads - 1) / threads;
  const std::size_t chunks = (n + chunk - 1) / chunk;

  std::vector<std::vector<KeptCandidate>> results(chunks);
  std::vector<std::exception_ptr> failures(chunks);
  auto score_chunk = [&](std::size_t index) {
    try {
      const std::size_t begin = index * chunk;
      const std::size_t end = std::min(n, (index + 1) * chunk);
      std::size_t longest = 0;
      for (std::size_t i = begin; i < end; ++i) longest = std::max(longest, candidates[i].content.size());
      ScoringScratch scratch(facts.features);
      reserve_text_features(scratch.features, longest);
      for (std::size_t i = begin; i < end; ++i) {
        if (auto scored = score_pair(facts, candidates[i], scratch)) results[index].push_back(*scored);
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

  std::vector<KeptCandidate> kept;
  for (auto& part : results) kept.insert(kept.end(), part.begin(), part.end());
  order_by_score(kept);
  std::vector<ScoredCandidate> out;
  out.reserve(kept.size());
  for (const KeptCandidate& k : kept) out.push_back(scored_of(k));
  return out;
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

// The row query's columns: text, text or NULL (read as empty), then fixed types, then optional texts.
constexpr int kRowColumns = 11;
constexpr int kFirstOptionalRowColumn = 7;
constexpr int kFixedRowColumnTypes[kFirstOptionalRowColumn] = {SQLITE_TEXT,    SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_TEXT,
                                                               SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT};
constexpr int kContentRowColumn = 1;

bool clip_row_readable(const sqlite::Statement& row) {
  for (int col = 0; col < kRowColumns; ++col) {
    const int type = row.column_type(col);
    const bool may_be_null = col == kContentRowColumn || col >= kFirstOptionalRowColumn;
    const int expected = col < kFirstOptionalRowColumn ? kFixedRowColumnTypes[col] : SQLITE_TEXT;
    if (type != expected && !(may_be_null && type == SQLITE_NULL)) return false;
  }
  return true;
}

// Steps the row query to the row of `id`, which must be there and readable.
support::Status<> step_to_clip_row(sqlite::Statement& row_query, std::int64_t id) {
  row_query.reset();
  row_query.bind(1, id);
  switch (row_query.step()) {
    case sqlite::Step::error: return fail(row_query.error_message());
    case sqlite::Step::done: return fail(std::string(kRowGone));
    case sqlite::Step::row: break;
  }
  if (!clip_row_readable(row_query)) return fail(std::string(kRowUnreadable));
  return support::ok();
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

// The kept candidates of one scoring thread: all of them, or only the best `bound` in a heap
// whose top is the worst held.
class KeptSet {
 public:
  explicit KeptSet(std::size_t bound) : bound_(bound) {}
  void add(const KeptCandidate& kept) {
    ++count_;
    if (bound_ == 0 || held_.size() < bound_) {
      held_.push_back(kept);
      if (bound_ != 0) std::push_heap(held_.begin(), held_.end(), ranks_before);
      return;
    }
    if (!ranks_before(kept, held_.front())) return;
    std::pop_heap(held_.begin(), held_.end(), ranks_before);
    held_.back() = kept;
    std::push_heap(held_.begin(), held_.end(), ranks_before);
  }
  std::size_t count() const { return count_; }
  std::vector<KeptCandidate>& held() { return held_; }

 private:
  std::size_t bound_;
  std::size_t count_ = 0;
  std::vector<KeptCandidate> held_;
};

// Scores candidates while they are read: a few batches go round between the reader and the
// scoring threads. Holding every candidate's text first would cost a library's worth of fresh
// memory, which takes longer to fault in than the scoring itself, and scoring would wait for the
// last row.
class ScoringPipeline {
 public:
  ScoringPipeline(const SeedFacts& facts, std::size_t threads, std::size_t best)
      : facts_(facts), best_(best), results_(threads, KeptSet(best)) {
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

  // Scores what is left and ends the threads: the kept candidates, ranked.
  ScoringRun finish() {
    if (current_ && !current_->rows.empty()) send_current();
    stop();
    for (const auto& failure : failures_) {
      if (failure) std::rethrow_exception(failure);
    }
    ScoringRun run;
    for (KeptSet& part : results_) {
      run.kept_count += part.count();
      run.kept.insert(run.kept.end(), part.held().begin(), part.held().end());
      part.held() = {};
    }
    std::sort(run.kept.begin(), run.kept.end(), ranks_before);
    if (best_ != 0 && run.kept.size() > best_) run.kept.resize(best_);
    return run;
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
    ScoringScratch scratch(facts_.features);  // this thread's, sized once for the longest text scoring looks at
    reserve_text_features(scratch.features, kScoredContentChars * 4);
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
            if (auto scored = score_pair(facts_, row, scratch)) results_[index].add(*scored);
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
  std::size_t best_;
  std::vector<KeptSet> results_;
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

ScoringRun score_candidate_rows(sqlite::Statement& query, const CandidateView& seed, unsigned processors,
                                std::size_t best, std::string_view watched_path) {
  TextFeatures seed_features = text_features(seed.content);
  seed_features.grams.take_filter();
  const SeedFacts facts{seed, seed_features, host_of(seed.source_url)};
  ScoringPipeline pipeline(facts, std::clamp(processors, 1u, kMaxScoringThreads), best);
  bool saw_watched_path = false;
  while (query.step() == sqlite::Step::row) {
    const auto c = candidate_row_view(query);
    if (!c) continue;
    saw_watched_path |= c->path == watched_path;
    pipeline.add(*c);
  }
  ScoringRun run = pipeline.finish();
  run.saw_watched_path = saw_watched_path;
  return run;
}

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
  if (auto found = step_to_clip_row(row_query, id); !found) return fail(found.error());
  FileEntry e;
  e.path = std::string(row_query.column_view(0));
  // A NULL content reads as the empty text, as the candidate query saw it.
  e.content = std::string(row_query.column_view(1));
  e.mtime = row_query.column_int64(2);
  e.clip_type = std::string(row_query.column_view(3));
  e.image_width = row_query.column_int64(4);
  e.image_height = row_query.column_int64(5);
  e.ocr_status = std::string(row_query.column_view(6));
  // The row query's context columns are the first of the stored ones, in their order.
  for (int col = kFirstOptionalRowColumn; col < kRowColumns; ++col) {
    e.context.*kClipContextFields[col - kFirstOptionalRowColumn].member = row_query.text_if_text(col);
  }
  return e;
}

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
Result<RankedList> rank_related(sqlite::Database& db, sqlite::Statement& row_query, unsigned processors,
                                const std::string& seed_path) {
  auto seed_query = db.prepare(kSeedQuery);
  if (!seed_query) return fail(seed_query.error());
  seed_query->bind(1, std::string_view(seed_path));
  if (seed_query->step() != sqlite::Step::row) return fail(std::string(kSeedNotFound));
  const auto seed_row = candidate_row_view(*seed_query);
  if (!seed_row) return fail(std::string(kSeedNotFound));
  const RelatedCandidate seed{seed_row->id,          std::string(seed_row->path),   std::string(seed_row->content),
                              seed_row->mtime,       owned(seed_row->source_app),   owned(seed_row->window_title),
                              owned(seed_row->source_url), false};

  auto query = db.prepare(kCandidateQuery);
  if (!query) return fail(query.error());
  query->bind(1, std::string_view(seed_path));
  ScoringRun run = score_candidate_rows(*query, view_of(seed), processors, 0, seed_path);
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

// A search in one snapshot: the seed, its candidates and their rows; closing the connection ends it.
struct OpenSearch {
  sqlite::Database db;
  sqlite::Statement row_query;
  RankedList list;
};

Result<OpenSearch> open_search(const platform::System& system, const std::string& seed_path) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  if (auto begun = db->exec(kBeginSnapshot); !begun) return fail(begun.error());
  auto row_query = prepare_row_query(*db);
  if (!row_query) return fail(row_query.error());
  auto list = rank_related(*db, *row_query, system.available_parallelism(), seed_path);
  if (!list) return fail(list.error());
  return OpenSearch{std::move(*db), std::move(*row_query), std::move(*list)};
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

// One RelatedCopy as the JSON writer writes it, from the row query's current row.
void append_related_copy_json(std::string& out, const sqlite::Statement& row, const KeptCandidate& entry,
                              ScoreTexts& scores) {
  for (int col = 0; col < kRowColumns; ++col) {
    // The row columns are the first FileEntry columns, so their keys are its keys.
    out += file_entry_json_key(col);
    switch (row.column_type(col)) {
      case SQLITE_INTEGER: support::append_json_int(out, row.column_int64(col)); break;
      case SQLITE_NULL: out += col == kContentRowColumn ? R"("")" : "null"; break;
      default: support::append_json_string(out, row.column_view(col));
    }
  }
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

Result<std::vector<RelatedCopy>> related_copies_of(const platform::System& system, const std::string& seed_path) {
  auto search = open_search(system, seed_path);
  if (!search) return fail(search.error());
  std::vector<RelatedCopy> list;
  list.reserve(search->list.entries.size());
  for (const KeptCandidate& entry : search->list.entries) {
    auto row = read_clip_row_by_id(search->row_query, entry.id);
    if (!row) return fail(row.error());
    list.push_back(RelatedCopy{std::move(*row), entry.relevance_score, relevance_reasons(entry), is_seed(entry)});
  }
  return list;
}

Result<std::string> related_copies_json(const platform::System& system, const std::string& seed_path,
                                        const std::optional<RelatedPage>& page) {
  auto search = open_search(system, seed_path);
  if (!search) return fail(search.error());
  std::vector<KeptCandidate>& entries = search->list.entries;
  std::string out;
  if (!page) {
    if (auto written = append_entries_json(out, search->row_query, entries); !written) return fail(written.error());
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
  if (auto written = append_entries_json(out, search->row_query, items); !written) return fail(written.error());
  out += R"(,"total":)";
  support::append_json_int(out, static_cast<std::int64_t>(total));
  out += R"(,"in_period":)";
  support::append_json_int(out, static_cast<std::int64_t>(in_period_count));
  out += '}';
  return out;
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
