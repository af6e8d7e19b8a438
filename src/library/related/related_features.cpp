// The features a clip's text is compared by (its words and trigrams in flat hash sets) and
// their Dice similarity.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "library/related/related_internals.h"
#include "support/text.h"
#include "support/unicode.h"

namespace tallowby::library {

namespace {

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

namespace {

// Eight ASCII bytes lower-cased at once: a byte's high bit ends up set exactly when it lies in
// 'A'..'Z', and that bit moved down to 0x20 is what lower-casing adds. No byte carries into the
// next, since none is above 0x7F.
std::uint64_t ascii_lower_8(std::uint64_t bytes) {
  constexpr std::uint64_t kEach = 0x0101010101010101ULL;
  const std::uint64_t from_a = bytes + kEach * (0x80 - 'A');
  const std::uint64_t past_z = bytes + kEach * (0x80 - 'Z' - 1);
  return bytes | (((from_a & ~past_z) & (kEach * 0x80)) >> 2);
}

// The `n` < 8 bytes at `p` in the low bytes of a word, the others zero. With eight bytes to read
// before `end` that is one load, masked: a copy of a variable length is a library call, and the
// load that follows it waits for its stores.
std::uint64_t load_tail(const char* p, std::size_t n, const char* end) {
  std::uint64_t bytes = 0;
  if (end - p >= 8) {
    std::memcpy(&bytes, p, 8);
    return n == 0 ? 0 : bytes & (~std::uint64_t{0} >> (64 - 8 * n));
  }
  for (std::size_t i = n; i-- > 0;) bytes = (bytes << 8) | static_cast<unsigned char>(p[i]);
  return bytes;
}

}  // namespace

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

namespace {

// Words are short: eight bytes at a time through a multiply and a final mix, in place of the
// library's general hash, which costs a call and more per word. With `lower_ascii` the word's
// ASCII bytes are hashed as lower-cased, read as they stand; the text it lies in ends at `end`.
template <bool lower_ascii>
std::uint64_t word_hash(std::string_view word, const char* end) {
  auto bytes = [](std::uint64_t chunk) { return lower_ascii ? ascii_lower_8(chunk) : chunk; };
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ word.size();
  std::size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, word.data() + i, 8);
    h = (h ^ bytes(chunk)) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
  }
  h = (h ^ bytes(load_tail(word.data() + i, word.size() - i, end))) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

}  // namespace

std::uint64_t WordSet::hash_of(std::string_view word) { return word_hash<false>(word, word.data() + word.size()); }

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

std::size_t WordSet::slot_of_lowered_ascii(std::string_view ascii, const char* text_end, std::uint64_t hash) const {
  if (slots_.empty()) return kNoSlot;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.length == kEmpty) return kNoSlot;
    if (slot.hash != hash || slot.length != ascii.size()) continue;
    const char* kept = chars_.data() + slot.offset;
    std::size_t at = 0;
    for (; at + 8 <= ascii.size(); at += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, ascii.data() + at, 8);
      std::memcpy(&b, kept + at, 8);
      if (ascii_lower_8(a) != b) break;
    }
    if (at + 8 <= ascii.size()) continue;
    const std::size_t n = ascii.size() - at;
    // The kept word's tail is read as carefully: its buffer may end with it.
    if (ascii_lower_8(load_tail(ascii.data() + at, n, text_end)) == load_tail(kept + at, n, chars_.data() + chars_.size())) {
      return i;
    }
  }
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

// One copy built for processors with POPCNT and one without, chosen once when the program loads.
__attribute__((target_clones("popcnt", "default"))) std::size_t count_set_bits(const std::uint64_t* words,
                                                                               std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) n += static_cast<std::size_t>(std::popcount(words[i]));
  return n;
}

SimilarityBound::SimilarityBound(const TextFeatures& seed)
    : seed_(seed),
      word_filter_((std::size_t{1} << kWordFilterShift) / 64),
      gram_hits_(seed.grams.capacity() / 64 + 1),
      word_hits_(seed.words.capacity() / 64 + 1),
      misses_(kMissBits / 64) {
  seed.words.for_each([this](std::string_view word) { mark(word_filter_, word_filter_bit(WordSet::hash_of(word))); });
  common_grams_.assign((std::size_t{1} << kCommonGramBits) / 64, 0);
  seed.grams.for_each([this](std::uint64_t gram) {
    if (const std::uint32_t key = common_gram_of(gram); key != kNoCommonGram) mark(common_grams_, key);
  });
  // Each member is met once at most, and a text has no more trigrams than lower-cased scalars.
  met_common_grams_.resize(kScoredContentChars * support::kMaxLowerScalars);
}

namespace {

// The six-bit codes of the characters common trigrams are made of; kUncommon for the others.
constexpr std::uint32_t kUncommon = 63;
constexpr auto kCommonCodes = [] {
  std::array<std::uint8_t, 128> codes{};
  codes.fill(kUncommon);
  std::uint8_t next = 0;
  for (char c = 'a'; c <= 'z'; ++c) codes[static_cast<unsigned char>(c)] = next++;
  for (char c = '0'; c <= '9'; ++c) codes[static_cast<unsigned char>(c)] = next++;
  for (const char c : std::string_view(".,-_/:;'\"()!?@#$%&*+=<>[]{}")) codes[static_cast<unsigned char>(c)] = next++;
  return codes;
}();
static_assert(kCommonCodes['}'] == kUncommon - 1, "every code but the last names one character");

std::uint32_t common_code(char32_t c) { return c < 128 ? kCommonCodes[c] : kUncommon; }

}  // namespace

std::uint32_t SimilarityBound::common_gram_of(std::uint64_t gram) {
  constexpr std::uint64_t kScalar = (std::uint64_t{1} << kScalarBits) - 1;
  std::uint32_t key = 0;
  for (unsigned i = 0; i < 3; ++i) {
    const std::uint32_t code = common_code(static_cast<char32_t>((gram >> (i * kScalarBits)) & kScalar));
    if (code == kUncommon) return kNoCommonGram;
    key |= code << (i * 6);
  }
  return key;
}

// A word's hash and, when the seed's word bitmap lets it be one of the seed's, its slot. An
// ASCII word is hashed from the text as it stands and lower-cased only then; another was
// lower-cased on the way.
template <bool count_misses>
void SimilarityBound::end_word(std::string_view ascii_text, const char* text_end, const std::string* lowered) {
  const std::uint64_t hash = lowered ? WordSet::hash_of(*lowered) : word_hash<true>(ascii_text, text_end);
  const std::size_t bit = word_filter_bit(hash);
  if ((word_filter_[bit >> 6] >> (bit & 63)) & 1) {
    const std::size_t slot =
        lowered ? seed_.words.slot_of(*lowered, hash) : seed_.words.slot_of_lowered_ascii(ascii_text, text_end, hash);
    if (slot != WordSet::kNoSlot) {
      mark(word_hits_, slot);
      return;
    }
  }
  if constexpr (count_misses) mark(misses_, hash >> (64 - kMissShift));
}

// The features as walk_features finds them, without its calls per member: an ASCII byte is a
// scalar by itself, lower-cased or white space with no table, and a common trigram is looked up
// in the seed's bitmap of them.
template <bool count_misses>
SimilarityBound::Pass SimilarityBound::walk(std::string_view text) {
  std::fill(gram_hits_.begin(), gram_hits_.end(), 0);
  std::fill(word_hits_.begin(), word_hits_.end(), 0);
  if constexpr (count_misses) {
    std::fill(misses_.begin(), misses_.end(), 0);
    if (seed_common_grams_.empty()) seed_common_grams_ = common_grams_;
  }
  Pass pass;
  std::uint64_t window = 0;  // the last three scalars packed, as the seed's grams are
  std::uint32_t key = 0;     // their common codes
  unsigned uncommon = 0;     // which of the three have none, one bit each
  std::size_t met = 0;
  auto push = [&](char32_t c) __attribute__((always_inline)) {
    window = (window >> kScalarBits) | (static_cast<std::uint64_t>(c) << (2 * kScalarBits));
    const std::uint32_t code = common_code(c);
    key = (key >> 6) | (code << 12);
    uncommon = (uncommon >> 1) | (code == kUncommon ? 4u : 0u);
    if (++pass.scalars < 3) return;
    if (uncommon == 0) {
      std::uint64_t& bits = common_grams_[key >> 6];
      const std::uint64_t hit = (bits >> (key & 63)) & 1;
      bits &= ~(hit << (key & 63));
      met_common_grams_[met] = key;
      met += hit;
      if constexpr (count_misses) {
        // A member met before is no miss: the seed's own bitmap tells members.
        const std::uint64_t member = (seed_common_grams_[key >> 6] >> (key & 63)) & 1;
        const std::size_t miss = (std::uint64_t{key} * 0x9E3779B97F4A7C15ULL) >> (64 - kMissShift);
        misses_[miss >> 6] |= (member ^ 1) << (miss & 63);
      }
      return;
    }
    const std::size_t slot = seed_.grams.may_contain(window) ? seed_.grams.slot_of(window) : PackedGramSet::kNoSlot;
    if (slot != PackedGramSet::kNoSlot) {
      mark(gram_hits_, slot);
    } else if constexpr (count_misses) {
      mark(misses_, (window * 0x9E3779B97F4A7C15ULL) >> (64 - kMissShift));
    }
  };
  std::size_t word_start = 0;    // where the current word's bytes begin
  std::size_t word_scalars = 0;  // its scalars once lower-cased
  bool word_ascii = true;
  auto end_word_at = [&](std::size_t end) __attribute__((always_inline)) {
    if (word_scalars > 1) {
      const std::string_view bytes = text.substr(word_start, end - word_start);
      if (word_ascii) {
        end_word<count_misses>(bytes, text.data() + text.size(), nullptr);
      } else {
        word_.clear();
        for (std::size_t at = 0; at < bytes.size();) support::append_lower_full(word_, support::next_scalar(bytes, at));
        end_word<count_misses>({}, nullptr, &word_);
      }
    }
    word_scalars = 0;
    word_ascii = true;
  };
  std::size_t pos = 0;
  for (std::size_t scalars = 0; pos < text.size() && scalars < kScoredContentChars; ++scalars) {
    const std::size_t at = pos;
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      if (is_ascii_white_space(b)) {
        end_word_at(at);
        word_start = pos;
        continue;
      }
      push(static_cast<unsigned char>(ascii_lower(b)));
      ++word_scalars;
      continue;
    }
    const char32_t c = support::next_scalar(text, pos);
    // A lower-case mapping is white space exactly when its source is.
    if (support::is_white_space(c)) {
      end_word_at(at);
      word_start = pos;
      continue;
    }
    char32_t lower[support::kMaxLowerScalars];
    const std::size_t n = support::lower_full(c, lower);
    for (std::size_t i = 0; i < n; ++i) push(lower[i]);
    word_scalars += n;
    word_ascii = false;
  }
  end_word_at(pos);
  for (std::size_t i = 0; i < met; ++i) mark(common_grams_, met_common_grams_[i]);
  pass.common = met + bits(gram_hits_) + bits(word_hits_);
  return pass;
}

std::optional<double> SimilarityBound::of(std::string_view text) {
  if (seed_.short_text) return std::nullopt;
  const Pass pass = walk<true>(text);
  if (pass.scalars == 1 || pass.scalars == 2) return std::nullopt;
  const std::size_t seed_size = seed_.words.size() + seed_.grams.size();
  if (seed_size == 0 || pass.common == 0) return 0.0;
  return 2.0 * static_cast<double>(pass.common) / static_cast<double>(seed_size + pass.common + bits(misses_));
}

std::optional<double> SimilarityBound::exact(std::string_view text, std::size_t features) {
  if (seed_.short_text) return std::nullopt;
  const Pass pass = walk<false>(text);
  if (pass.scalars == 1 || pass.scalars == 2) return std::nullopt;
  // As dice_similarity counts: each distinct member the two share once, over both sizes.
  const std::size_t seed_size = seed_.words.size() + seed_.grams.size();
  if (seed_size == 0 || features == 0) return 0.0;
  return 2.0 * static_cast<double>(pass.common) / static_cast<double>(seed_size + features);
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

}  // namespace tallowby::library
