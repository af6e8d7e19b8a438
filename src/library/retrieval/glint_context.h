// Glint context retrieval: up to three earlier clips that can help write the text around the
// caret, chosen from the best related copies of the captured text with restricted data removed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/clips/captured_context.h"
#include "library/clips/clip_context.h"
#include "library/related/related_copies.h"
#include "platform/system.h"
#include "support/result.h"

namespace tallowby::library {

struct GlintRelatedCopy {
  std::string content;  // at most kScoredContentChars characters
  bool truncated = false;
  CapturedClipContext context;  // its source app, window title, source URL and page title
  double relevance_score = 0;
  std::vector<std::string> relevance_reasons;
  std::int64_t mtime = 0;
};

// At most three clips in the order they were chosen. Records "related_filter" and
// "related_transport" under the calling thread's diagnostic label.
support::Result<std::vector<GlintRelatedCopy>> retrieve_glint_context(const platform::System& system,
                                                                      std::string_view context_text,
                                                                      const std::optional<std::string>& target_app,
                                                                      const std::optional<std::string>& window_title);
support::Result<std::vector<GlintRelatedCopy>> retrieve_glint_context(const platform::System& system,
                                                                      const library::CapturedContext& context);

// The pool: up to 20 texts of the best scored clips, no two with the same comparison form and
// none with that of the seed's text, in rank order. At most `best` scored clips are held at a
// time (0: all of them); the pool is the same for any bound.
support::Result<std::vector<RelatedCopy>> glint_pool(sqlite::Database& db, const RelatedCandidate& seed,
                                                     unsigned processors, std::size_t best,
                                                     const ThreadStart& start = {});

// The steps of the choice, each on its own.
std::string normalize_for_compare(std::string_view text);
std::optional<std::string> normalize_token(std::string_view word);
std::vector<std::string> tokenize_words(std::string_view text);
bool is_word_boundary(std::string_view text, std::size_t start, std::size_t length);
// The part of `text` after the last cue word that stands as a whole word; all of it when none.
std::string_view focus_text(std::string_view text);
std::vector<std::string> split_focus_text(std::string_view text);
bool matches_numeric_date(std::string_view text);

using TokenSet = std::set<std::string, std::less<>>;
std::optional<double> temporal_relevance(const TokenSet& piece, const std::vector<std::string>& tokens,
                                         double relevance_score, std::string_view content);

}  // namespace tallowby::library
