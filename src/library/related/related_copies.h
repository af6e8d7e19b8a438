// Related copies: the clips that look copied for the same task as one seed clip, scored by
// shared text, source, time and copy order, seed first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/store/store.h"
#include "platform/system.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace tallowby::library {

// Scoring looks at this many leading characters of a clip; longer contents are cut.
inline constexpr std::size_t kScoredContentChars = 12000;

struct RelatedCandidate {
  std::int64_t id = 0;
  std::string path;
  std::string content;  // the first kScoredContentChars characters; empty for NULL
  std::int64_t mtime = 0;
  std::optional<std::string> source_app;
  std::optional<std::string> window_title;
  std::optional<std::string> source_url;
  bool duplicate_of_seed = false;
};

// A candidate as scoring reads it: views of texts held elsewhere.
struct CandidateView {
  std::int64_t id = 0;
  std::string_view path;
  std::string_view content;
  std::int64_t mtime = 0;
  std::optional<std::string_view> source_app;
  std::optional<std::string_view> window_title;
  std::optional<std::string_view> source_url;
  bool duplicate_of_seed = false;
  // The distinct features of `content` as kept for the clip; none when nothing was kept.
  std::optional<std::size_t> feature_count;
};

CandidateView view_of(const RelatedCandidate& candidate);

// A set of packed trigrams: open addressing with linear probing over one flat array, so that
// building and probing a clip's few hundred trigrams costs no allocation per member.
class PackedGramSet {
 public:
  // Empties the set, keeping its memory when it suits about `members` members.
  void clear(std::size_t members);
  // Takes the memory for a set of about `members` members now, so that clearing it for as many
  // later allocates nothing.
  void reserve(std::size_t members);
  // False when `gram` was there already.
  bool insert(std::uint64_t gram);
  bool contains(std::uint64_t gram) const;
  // The slot that holds `gram`, below capacity(), or kNoSlot.
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  std::size_t slot_of(std::uint64_t gram) const;
  std::size_t capacity() const { return slots_.size(); }
  // A bitmap of the members, taken now: false means not a member, true perhaps one. Until it is
  // taken, always true. Most trigrams of a clip are not in the text it is compared with, and
  // the bitmap tells so with one bit instead of a probe.
  void take_filter();
  bool may_contain(std::uint64_t gram) const {
    if (filter_.empty()) return true;
    const std::uint64_t bit = filter_bit(gram);
    return (filter_[bit >> 6] >> (bit & 63)) & 1;
  }
  std::size_t size() const { return size_; }
  template <class Visit>
  void for_each(Visit visit) const {
    for (const std::uint64_t slot : slots_) {
      if (slot != kEmpty) visit(slot);
    }
  }

 private:
  // Packed trigrams use 63 bits, so this value is never a member.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static constexpr unsigned kFilterBits = 16;
  static std::uint64_t filter_bit(std::uint64_t gram) { return (gram * 0xD6E8FEB86659FD93ULL) >> (64 - kFilterBits); }
  void mark_in_filter(std::uint64_t gram) { filter_[filter_bit(gram) >> 6] |= std::uint64_t{1} << (filter_bit(gram) & 63); }
  void rehash(std::size_t capacity);
  std::vector<std::uint64_t> slots_;
  std::vector<std::uint64_t> filter_;
  std::size_t size_ = 0;
};

// A set of distinct words: the texts side by side in one buffer, found through a flat table of
// their offsets and hashes.
class WordSet {
 public:
  void clear(std::size_t members);
  // As for PackedGramSet, with room for `chars` bytes of words.
  void reserve(std::size_t members, std::size_t chars);
  bool insert(std::string_view word);
  bool contains(std::string_view word) const;
  // The same with the word's hash_of worked out already.
  static std::uint64_t hash_of(std::string_view word);
  bool insert(std::string_view word, std::uint64_t hash);
  bool contains(std::string_view word, std::uint64_t hash) const;
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  std::size_t slot_of(std::string_view word, std::uint64_t hash) const;
  // The slot of the lower-cased form of `ascii`, which holds ASCII bytes only and is followed by
  // more text up to `text_end`: compared eight bytes at a time as it stands, with no copy.
  std::size_t slot_of_lowered_ascii(std::string_view ascii, const char* text_end, std::uint64_t hash) const;
  std::size_t capacity() const { return slots_.size(); }
  std::size_t size() const { return size_; }
  template <class Visit>
  void for_each(Visit visit) const {
    for (const Slot& slot : slots_) {
      if (slot.length != kEmpty) visit(word_at(slot));
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = kEmpty;
  };
  std::string_view word_at(const Slot& slot) const { return std::string_view(chars_).substr(slot.offset, slot.length); }
  // The slot holding `word`, or the empty slot where it would go; the table must not be empty.
  std::size_t find(std::string_view word, std::uint64_t hash) const;
  void rehash(std::size_t capacity);
  std::string chars_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct TextFeatures {
  WordSet words;
  // Three scalars packed 21 bits each, the first in the lowest bits.
  PackedGramSet grams;
  std::optional<std::string> short_text;  // one or two non-white-space characters
};

// A kept candidate as a scoring run holds it, small enough to hold one per clip of a large
// library: its reasons are bits in the order the rules find them, and its content is known by a
// hash of the text scoring saw.
struct KeptCandidate {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  double relevance_score = 0;
  std::uint64_t content_hash = 0;
  std::uint32_t reasons = 0;
};

std::vector<std::string> reason_texts(std::uint32_t reasons);
// Ranked before: higher score, then later mtime, then lower id.
bool ranks_before(const KeptCandidate& a, const KeptCandidate& b);

struct ScoringRun {
  std::vector<KeptCandidate> kept;  // ranked; only the best ones when the run was bounded
  std::size_t kept_count = 0;       // every candidate the keep rule kept
  bool saw_watched_path = false;
};

// Starts one scoring thread; the system's text when it cannot. Empty: a plain std::jthread.
using ThreadStart = std::function<support::Result<std::jthread>(std::function<void()>)>;
// The system's own thread start.
ThreadStart thread_start_of(const platform::System& system);

// Scores the rows of a prepared candidate query (its eight columns in RelatedCandidate order,
// then perhaps the clip's kept feature count) while they are read, on min(processors, 8) threads (one when `processors` is 0), skipping
// unreadable rows. With `best` above 0 the run holds only the best that many kept candidates,
// so that its memory does not grow with the library. Tells whether a row had `watched_path`.
// Throws std::runtime_error with the system's text when a scoring thread cannot be started, the
// threads already started stopped and joined.
ScoringRun score_candidate_rows(sqlite::Statement& query, const CandidateView& seed, unsigned processors,
                                std::size_t best, std::string_view watched_path, const ThreadStart& start = {});

// A scored clip with its row: the first eleven FileEntry fields (html_fragment and
// clipboard_formats stay empty).
struct RelatedCopy {
  FileEntry row;
  double relevance_score = 0;
  std::vector<std::string> relevance_reasons;
};

TextFeatures text_features(std::string_view text);
// The same into `out`, reusing its memory: the scorer keeps one per thread.
void text_features_into(std::string_view text, TextFeatures& out);
// Gives `out` its memory for texts of up to `bytes` bytes at once. A scoring thread that grew it
// text by text would grow its heap as often, and every growth stalls the other threads.
void reserve_text_features(TextFeatures& out, std::size_t bytes);
double dice_similarity(const TextFeatures& a, const TextFeatures& b);
// dice_similarity(seed, text_features(text)), with the features of `text` built into `out`.
double dice_similarity_building(const TextFeatures& seed, std::string_view text, TextFeatures& out);
// The URL's host in lower case; none for no URL, one without a host, or a file URL's empty host.
std::optional<std::string> url_host(std::optional<std::string_view> url);
// Equal after trimming white space, ASCII letters compared without case; never for empty texts.
bool same_text_ignoring_case(std::optional<std::string_view> a, std::optional<std::string_view> b);

// Reads the eleven row fields of a RelatedCopy by row id with a prepared row query.
support::Result<FileEntry> read_clip_row_by_id(sqlite::Statement& row_query, std::int64_t id);
support::Result<sqlite::Statement> prepare_row_query(sqlite::Database& db);

// A part of the list: the entries [offset, offset + limit) of those in the period. An entry is
// in the period when both ends are open, or when its mtime is above 0 and its time in
// milliseconds lies within them, ends included.
struct RelatedPage {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;  // none: to the end
  std::optional<double> start_ms;
  std::optional<double> end_ms;
};

// The search's answer as JSON text, written from the rows as they are read: without a page the
// array of copies (a RelatedCopy's fields, then "is_seed"), seed first; with one {"items": [...],
// "total": entries of the whole list, "in_period": entries in the period}, reading only the rows
// of the page.
support::Result<std::string> related_copies_json(const platform::System& system, const std::string& seed_path,
                                                 const std::optional<RelatedPage>& page);

// The last search's ranked list, kept with the connection that read it: another page or period
// of the same seed is cut from it while nothing was committed to the library since, so that a
// period change never scores the library again. One search at a time goes through it.
class RelatedSearchCache {
 public:
  RelatedSearchCache();
  ~RelatedSearchCache();
  RelatedSearchCache(const RelatedSearchCache&) = delete;
  RelatedSearchCache& operator=(const RelatedSearchCache&) = delete;

  struct Held;
  std::mutex mutex;
  std::unique_ptr<Held> held;  // guarded by `mutex`
};

// The same answer, the ranked list taken from `cache` when it still holds for the library.
support::Result<std::string> related_copies_json(const platform::System& system, const std::string& seed_path,
                                                 const std::optional<RelatedPage>& page, RelatedSearchCache& cache);

}  // namespace tallowby::library
