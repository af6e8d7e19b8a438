// What the files of the related-copies search share among themselves: the seed's similarity
// bound, the scoring of one pair, and the reading of candidate and clip rows.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/related/related_copies.h"

namespace tallowby::library {

inline constexpr unsigned kMaxScoringThreads = 8;

// ---- features ----

// The bits set in `count` words, with the processor's own instruction where it has one: without
// it, each word's count is a library call.
std::size_t count_set_bits(const std::uint64_t* words, std::size_t count);

// A bound from above of a text's similarity with one seed, from one pass that builds no set of
// the text: each member the two share has its own slot in the seed's tables, so a bitmap of
// slots counts them exactly; the others number at least the distinct bits they set in a second
// bitmap. The bound never falls below the similarity, so a text whose bound misses a threshold
// misses it too; most texts share little with the seed, and cost this pass only.
class SimilarityBound {
 public:
  explicit SimilarityBound(const TextFeatures& seed);

  // None when a short form takes part: then only the similarity itself serves.
  std::optional<double> of(std::string_view text);
  // The similarity itself of a text with `features` distinct features, from the same one pass;
  // none when a short form takes part.
  std::optional<double> exact(std::string_view text, std::size_t features);

 private:
  struct Pass {
    std::size_t common = 0;   // members the text shares with the seed
    std::size_t scalars = 0;  // the text's scalars that are not white space
  };
  // Marks the members the text shares with the seed; with `count_misses`, the others too.
  template <bool count_misses>
  Pass walk(std::string_view text);
  // A word ended: `ascii_text` as it stands (its text goes on to `text_end`), or `lowered` for a
  // word with other scalars.
  template <bool count_misses>
  void end_word(std::string_view ascii_text, const char* text_end, const std::string* lowered);

  static constexpr unsigned kMissShift = 13;
  static constexpr std::size_t kMissBits = std::size_t{1} << kMissShift;
  static void mark(std::vector<std::uint64_t>& map, std::size_t bit) {
    map[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  static std::size_t bits(const std::vector<std::uint64_t>& map) { return count_set_bits(map.data(), map.size()); }

  // A bitmap of the seed's word hashes: most words of a text are not the seed's, and the bitmap
  // tells so without a probe of the seed's table.
  static constexpr unsigned kWordFilterShift = 14;
  static std::size_t word_filter_bit(std::uint64_t hash) { return hash >> (64 - kWordFilterShift); }

  // Most trigrams are of lower-case ASCII letters, digits and common punctuation: with six bits
  // a character they index a bitmap of the seed's such trigrams small enough for the first-level
  // cache, with no hash or probe. A member met is cleared from this thread's copy as it is
  // counted, so that its repeats count once without a branch, and is put back after the text.
  static constexpr unsigned kCommonGramBits = 18;
  static constexpr std::uint32_t kNoCommonGram = ~std::uint32_t{0};
  static std::uint32_t common_gram_of(std::uint64_t gram);  // kNoCommonGram for another trigram
  std::vector<std::uint64_t> common_grams_;
  std::vector<std::uint64_t> seed_common_grams_;  // the bitmap as the seed made it, once a bound needs it
  std::vector<std::uint32_t> met_common_grams_;
  std::string word_;  // a word lower-cased, to look up in the seed's words

  const TextFeatures& seed_;
  std::vector<std::uint64_t> word_filter_;
  std::vector<std::uint64_t> gram_hits_;
  std::vector<std::uint64_t> word_hits_;
  std::vector<std::uint64_t> misses_;
};

// ---- source comparisons ----

std::optional<std::string_view> view_of(const std::optional<std::string>& text);

// ---- scoring ----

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

std::optional<KeptCandidate> score_pair(const SeedFacts& facts, const CandidateView& candidate,
                                        ScoringScratch& scratch);

// ---- rows ----

// The candidate query and the seed query: id, path, the scored content, mtime, the three source
// texts and whether the content is the seed's (`duplicate_condition`, over `files f` and ?1);
// the candidate query also reads each clip's kept feature count, when its row is of this build's
// version and names the clip (a row left by a deleted clip whose id came back does not). A file
// read as it is may have no such rows: its clips are scored from their text.
support::Result<sqlite::Statement> prepare_candidate_query(sqlite::Database& db, std::string_view duplicate_condition);
// Resets the query for a run with `seed` as ?1 (what `duplicate_condition` compares with).
void bind_candidate_query(sqlite::Statement& query, std::string_view seed);
inline constexpr std::string_view kSeedDuplicate =
    "f.path <> ?1 AND f.content = (SELECT content FROM files WHERE path = ?1)";
inline constexpr std::string_view kSeedQuery = R"(
  SELECT id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, source_url, 0
  FROM files
  WHERE path = ?1)";

// The row query's columns: text, text or NULL (read as empty), then fixed types, then optional texts.
inline constexpr int kRowColumns = 11;
inline constexpr int kFirstOptionalRowColumn = 7;
inline constexpr int kContentRowColumn = 1;

// Steps the row query to the row of `id`, which must be there and readable.
support::Status<> step_to_clip_row(sqlite::Statement& row_query, std::int64_t id);

// The row as a candidate whose texts are views of the statement's memory, valid until the next
// step; nullopt for an unreadable row.
std::optional<CandidateView> candidate_row_view(const sqlite::Statement& row);

std::optional<std::string> owned(std::optional<std::string_view> text);
// The candidate with its own copies of the texts.
RelatedCandidate owned(const CandidateView& view);

}  // namespace tallowby::library
