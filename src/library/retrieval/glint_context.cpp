// The retrieval in its steps: transient seed, scoring, a pool of distinct texts, the restricted
// filter, then a choice that follows the pieces of the request before greedy coverage.
#include "library/retrieval/glint_context.h"

#include <algorithm>
#include <span>

#include "support/diagnostics.h"
#include "library/related/related_internals.h"
#include "restricted_data/classifier.h"
#include "restricted_data/compiled_pattern.h"
#include "support/text.h"
#include "support/unicode.h"

namespace tallowby::library {

using support::fail;
using support::Json;
using support::Result;

namespace {

// Path given to the in-memory seed candidate built in retrieve_glint_context; the seed is scored
// like a stored row but is never read back by id.
constexpr std::string_view kTransientPath = "glint://transient-context";
// fill_pool stops once this many distinct texts are kept, and choose_related then picks
// kChosenCount of them.
constexpr std::size_t kPoolSize = 20;
constexpr std::size_t kChosenCount = 3;
// Scored clips held while the library is read: enough that repeated texts among them still leave
// a full pool, however large the library. When they do not, scoring runs again holding more.
constexpr std::size_t kBestHeld = 200;
// glint_pool multiplies the held count by this on each retry, so rounds hold 200, then 1600, then
// 12800 clips.
constexpr std::size_t kHeldGrowth = 8;

// On an empty table MAX(id) is NULL and COALESCE turns it into 0, so the seed gets id 1; otherwise
// it gets one past the largest stored id.
constexpr std::string_view kNextIdQuery = "SELECT COALESCE(MAX(id), 0) + 1 FROM files";
// A clip with the captured text itself is never a related copy of it.
constexpr std::string_view kContextDuplicate = "f.content = ?1";

// focus_text keeps only what follows the last whole-word match of one of these, compared in ASCII
// lowercase.
constexpr std::string_view kCueWords[] = {"confirm", "cover", "include", "address", "regarding", "about"};
// A request piece holding one of these tokens makes temporal_relevance look for a date in the clip
// and add kDateBonus.
constexpr std::string_view kIntentWords[] = {"date", "deadline", "launch", "schedule", "time", "timing", "when"};
// No entry for the fifth month: its name is an ordinary word far too often.
constexpr std::string_view kCalendarWords[] = {
    "january", "february", "march",  "april",    "june",      "july",     "august",
    "september", "october", "november", "december", "today",   "tomorrow", "monday",
    "tuesday", "wednesday", "thursday", "friday",  "saturday", "sunday"};
// normalize_token checks these after lowercasing but before any plural stripping, so only the
// exact listed forms are dropped.
constexpr std::string_view kStopWords[] = {
    "or",   "and",  "are",  "for",  "one",  "the",  "use",   "you",   "also",   "best",
    "from", "have", "into", "need", "only", "that", "this",  "with",  "your",   "about",
    "after", "reply", "their", "there", "write", "before", "please", "should", "confirm", "current"};

// Date forms: 2026-05-14, 5/14 or 5/14/26, 14th, and the CJK month (and day) form.
constexpr std::string_view kNumericDatePattern =
    R"(\b\d{4}-\d{1,2}-\d{1,2}\b | \b\d{1,2}/\d{1,2}(?:/\d{2,4})?\b | \b\d{1,2}(?:st|nd|rd|th)\b)"
    R"( | \d{1,2}\s*月(?:\s*\d{1,2}\s*日)?)";

// Weights of the piece pick and the greedy pick.
constexpr double kPieceShareWeight = 1.5;
constexpr double kPieceCoverWeight = 0.15;
constexpr double kScoreWeight = 2.0;
constexpr double kDateBonus = 0.5;
constexpr double kPieceLengthPenalty = 0.003;
constexpr double kNewWordsWeight = 0.4;
constexpr double kRepeatPenalty = 0.25;
constexpr double kGreedyLengthPenalty = 0.001;
// Caps the token count used by both length penalties: a 500-token clip is charged as 200 tokens,
// so the piece penalty is at most 0.6 and the greedy one at most 0.2.
constexpr std::size_t kLengthPenaltyCap = 200;

// Exact, case-sensitive linear search, so callers lowercase the word first.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// ASCII only; tokenize_words adds the Unicode alphabetic and numeric checks itself.
bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Casting through unsigned char turns bytes at or above 0x80 into 128–255 rather than negative
// values, so they never count as letters or digits.
bool is_ascii_alnum_byte(char c) { return is_ascii_alnum(static_cast<unsigned char>(c)); }

// Only `a` is lowered, so `b` must already be lowercase ASCII.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && support::to_lower_ascii(a) == b;
}

// The size check keeps substr from being given an offset past the end.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Invalid UTF-8 is repaired so that later scalar-by-scalar decoding always sees valid input.
std::string valid_text(std::string_view text) {
  return support::is_valid_utf8(text) ? std::string(text) : support::to_valid_utf8(text);
}

// Collapses repeated tokens, so the set's size counts distinct words only.
TokenSet token_set(const std::vector<std::string>& tokens) { return TokenSet(tokens.begin(), tokens.end()); }

}  // namespace

// ---- text steps ----

std::string normalize_for_compare(std::string_view text) {
  // Joins the pieces that split_white_space yields with single spaces, after NFKC, so texts
  // differing only in spacing or compatibility forms compare equal in fill_pool.
  const std::string normal = support::to_nfkc(text);
  std::string out;
  for (std::string_view piece : support::split_white_space(normal)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

std::optional<std::string> normalize_token(std::string_view word) {
  std::string lowered = support::to_lower_full(word);
  // Counts scalars rather than bytes, so a single three-byte character is dropped just like a
  // single ASCII letter.
  if (support::scalar_count(lowered) < 2) return std::nullopt;
  if (listed(kStopWords, lowered)) return std::nullopt;
  const std::size_t bytes = lowered.size();
  // Plural stripping by byte length: "churches" (8 bytes) becomes "church", "reports" (7) becomes
  // "report", while "class", "status" and words under five bytes keep their ending.
  if (bytes >= 6 && ends_with(lowered, "ies")) {
    lowered.replace(bytes - 3, 3, "y");
  } else if (bytes >= 6 && (ends_with(lowered, "ches") || ends_with(lowered, "shes") || ends_with(lowered, "xes") ||
                            ends_with(lowered, "zes"))) {
    lowered.resize(bytes - 2);
  } else if (bytes >= 5 && ends_with(lowered, "s") && !ends_with(lowered, "ss") && !ends_with(lowered, "us")) {
    lowered.resize(bytes - 1);
  }
  return lowered;
}

std::vector<std::string> tokenize_words(std::string_view text) {
  const std::string valid = valid_text(text);
  std::vector<std::string> tokens;
  std::size_t run_start = std::string::npos;
  // Closes the open run at byte offset `end` and normalizes it; with no run open it does nothing.
  auto end_run = [&](std::size_t end) {
    if (run_start == std::string::npos) return;
    if (auto token = normalize_token(std::string_view(valid).substr(run_start, end - run_start))) {
      tokens.push_back(std::move(*token));
    }
    run_start = std::string::npos;
  };
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t here = pos;
    // next_scalar advances `pos` past one code point; `here` keeps the start so a run ends just
    // before the separating character.
    const char32_t c = support::next_scalar(valid, pos);
    if (is_ascii_alnum(c) || support::is_alphabetic(c) || support::is_numeric(c)) {
      if (run_start == std::string::npos) run_start = here;
    } else {
      end_run(here);
    }
  }
  // Closes a run that reaches the end of the text.
  end_run(valid.size());
  return tokens;
}

// Looks only at the single bytes just outside the match, so a cue inside a longer ASCII word is
// rejected.
bool is_word_boundary(std::string_view text, std::size_t start, std::size_t length) {
  // Bytes of non-ASCII characters are never ASCII letters or digits, so they count as boundaries.
  const bool before = start == 0 || !is_ascii_alnum_byte(text[start - 1]);
  const std::size_t end = start + length;
  const bool after = end >= text.size() || !is_ascii_alnum_byte(text[end]);
  return before && after;
}

// Example: "Please confirm the date, venue" returns " the date, venue"; text with no cue is
// returned whole.
std::string_view focus_text(std::string_view text) {
  // ASCII lowercasing keeps every byte in place, so offsets found in `lowered` index `text`
  // directly.
  const std::string lowered = support::to_lower_ascii(text);
  std::optional<std::size_t> last_end;
  for (std::string_view cue : kCueWords) {
    // Searching again from at + 1 visits every occurrence, so a cue embedded in a word does not
    // hide a later standalone one.
    for (std::size_t at = lowered.find(cue); at != std::string::npos; at = lowered.find(cue, at + 1)) {
      if (!is_word_boundary(lowered, at, cue.size())) continue;
      // The maximum over all cues keeps the end of whichever whole-word cue appears last.
      last_end = std::max(last_end.value_or(0), at + cue.size());
    }
  }
  return last_end ? text.substr(*last_end) : text;
}

// Example: "dates, venue or budget" yields "dates", "venue" and "budget"; segments are cut at the
// listed characters, then at standalone "or" and "and".
std::vector<std::string> split_focus_text(std::string_view text) {
  const std::string valid = valid_text(text);
  auto splits_segment = [](char32_t c) {
    return c == '\n' || c == '\r' || c == ',' || c == ':' || c == ';' || c == 0x3001 || c == 0xFF1B;
  };
  std::vector<std::string_view> segments;
  std::size_t seg_start = 0;
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t here = pos;
    if (splits_segment(support::next_scalar(valid, pos))) {
      segments.push_back(std::string_view(valid).substr(seg_start, here - seg_start));
      // Starting the next segment at `pos` leaves the separator itself out of both segments.
      seg_start = pos;
    }
  }
  // The text after the last separator, or the whole text when there is none.
  segments.push_back(std::string_view(valid).substr(seg_start));

  std::vector<std::string> pieces;
  auto end_piece = [&pieces](std::string& piece) {
    if (!support::trim_white_space(piece).empty()) pieces.push_back(piece);
    piece.clear();
  };
  for (std::string_view segment : segments) {
    segment = support::trim_white_space(segment);
    if (segment.empty()) continue;
    std::string piece;
    for (std::string_view word : support::split_white_space(segment)) {
      // Compared case-insensitively, so "OR" and "And" also split pieces.
      if (equals_ascii_ignoring_case(word, "or") || equals_ascii_ignoring_case(word, "and")) {
        end_piece(piece);
        continue;
      }
      if (!piece.empty()) piece.push_back(' ');
      piece.append(word);
    }
    end_piece(piece);
  }
  return pieces;
}

bool matches_numeric_date(std::string_view text) {
  // Built once on first call; PCRE2_EXTENDED ignores the literal spaces around each alternative in
  // the pattern, and PCRE2_CASELESS lets forms such as "14TH" match.
  static const restricted_data::CompiledPattern pattern(kNumericDatePattern, PCRE2_CASELESS | PCRE2_EXTENDED);
  if (support::is_valid_utf8(text)) return pattern.search(text);
  return pattern.search(support::to_valid_utf8(text));
}

// ---- the choice ----

std::optional<double> temporal_relevance(const TokenSet& piece, const std::vector<std::string>& tokens,
                                         double relevance_score, std::string_view content) {
  const TokenSet distinct = token_set(tokens);
  const auto shared = static_cast<double>(
      std::count_if(distinct.begin(), distinct.end(), [&](const std::string& t) { return piece.count(t) > 0; }));
  // A clip sharing no distinct token with the piece is left out of that piece's pick.
  if (shared == 0) return std::nullopt;
  const bool about_timing =
      std::any_of(std::begin(kIntentWords), std::end(kIntentWords), [&](std::string_view w) { return piece.count(w) > 0; });
  double date_bonus = 0;
  if (about_timing) {
    // The date may come from the raw content through the pattern, or from a calendar word among
    // the clip's tokens.
    const bool has_date = matches_numeric_date(content) ||
                          std::any_of(std::begin(kCalendarWords), std::end(kCalendarWords),
                                      [&](std::string_view w) { return distinct.count(w) > 0; });
    if (has_date) date_bonus = kDateBonus;
  }
  const auto length = static_cast<double>(tokens.size());
  // Example: piece {launch, date}, a 10-token clip sharing both, score 0.4 and a date present: 0.3
  // + 0.15 + 0.8 + 0.5 − 0.03 = 1.72. Shared counts distinct tokens but is divided by the full
  // token count.
  return kPieceShareWeight * shared / std::max(length, 1.0) +
         kPieceCoverWeight * shared / std::max(static_cast<double>(piece.size()), 1.0) + kScoreWeight * relevance_score +
         date_bonus - kPieceLengthPenalty * static_cast<double>(std::min(tokens.size(), kLengthPenaltyCap));
}

namespace {

struct PoolEntry {
  // Points into the pool vector, which must not be resized while entries exist.
  const RelatedCopy* copy;
  std::vector<std::string> tokens;
  std::optional<TextFeatures> features;  // computed when first compared

  // Features are computed on the first comparison and reused in every later greedy round.
  const TextFeatures& text() {
    if (!features) features = text_features(copy->row.content);
    return *features;
  }
};

double glint_selection_score(PoolEntry& entry, const TokenSet& context, const TokenSet& covered,
                             const std::vector<PoolEntry*>& chosen) {
  const TokenSet distinct = token_set(entry.tokens);
  const auto fresh = static_cast<double>(std::count_if(distinct.begin(), distinct.end(), [&](const std::string& t) {
    return context.count(t) > 0 && covered.count(t) == 0;
  }));
  double repeat = 0;
  // With nothing chosen yet the repeat penalty stays 0.
  for (PoolEntry* other : chosen) repeat = std::max(repeat, dice_similarity(entry.text(), other->text()));
  return kNewWordsWeight * fresh / std::max(static_cast<double>(context.size()), 1.0) +
         kScoreWeight * entry.copy->relevance_score - kRepeatPenalty * repeat -
         kGreedyLengthPenalty * static_cast<double>(std::min(entry.tokens.size(), kLengthPenaltyCap));
}

std::vector<TokenSet> piece_token_sets(std::string_view text) {
  std::vector<TokenSet> sets;
  for (const std::string& piece : split_focus_text(text)) {
    TokenSet set = token_set(tokenize_words(piece));
    // Pieces made only of stop words or single characters yield no tokens and are dropped.
    if (!set.empty()) sets.push_back(std::move(set));
  }
  return sets;
}

// Exactly kChosenCount of the pool (which holds more), in the order they were chosen.
std::vector<const RelatedCopy*> choose_related(std::string_view cut_text, const std::vector<RelatedCopy>& pool) {
  std::vector<TokenSet> pieces = piece_token_sets(focus_text(cut_text));
  // When the focused text yields fewer than two pieces, the whole cut text is split instead.
  if (pieces.size() < 2) pieces = piece_token_sets(cut_text);

  std::vector<PoolEntry> entries;
  entries.reserve(pool.size());
  for (const RelatedCopy& copy : pool) entries.push_back(PoolEntry{&copy, tokenize_words(copy.row.content), {}});
  std::vector<PoolEntry*> chosen;
  auto is_chosen = [&](const PoolEntry& e) { return std::find(chosen.begin(), chosen.end(), &e) != chosen.end(); };

  // At most one pick per piece, in request order; a piece that no unchosen clip shares a token
  // with adds nothing.
  for (const TokenSet& piece : pieces) {
    if (chosen.size() >= kChosenCount) break;
    PoolEntry* best = nullptr;
    double best_value = 0;
    for (PoolEntry& entry : entries) {
      if (is_chosen(entry)) continue;
      const auto value = temporal_relevance(piece, entry.tokens, entry.copy->relevance_score, entry.copy->row.content);
      // The strict comparison lets ties keep the earlier entry, which is the higher-ranked one in
      // the pool's order.
      if (value && (!best || *value > best_value)) {
        best = &entry;
        best_value = *value;
      }
    }
    if (best) chosen.push_back(best);
  }

  const TokenSet context = token_set(tokenize_words(cut_text));
  // Greedy filling until three are chosen or the pool is used up.
  while (chosen.size() < kChosenCount && chosen.size() < entries.size()) {
    TokenSet covered;
    // Rebuilt each round from the tokens of everything chosen so far.
    for (const PoolEntry* e : chosen) covered.insert(e->tokens.begin(), e->tokens.end());
    PoolEntry* best = nullptr;
    double best_value = 0;
    for (PoolEntry& entry : entries) {
      if (is_chosen(entry)) continue;
      const double value = glint_selection_score(entry, context, covered, chosen);
      if (!best || value > best_value) {
        best = &entry;
        best_value = value;
      }
    }
    // The loop condition guarantees an unchosen entry exists, so `best` is set here.
    chosen.push_back(best);
  }

  std::vector<const RelatedCopy*> out;
  for (const PoolEntry* e : chosen) out.push_back(e->copy);
  return out;
}

// Absent fields count as empty text, which is never restricted.
bool keep_unrestricted_candidate(const RelatedCopy& copy) {
  const FileEntry& row = copy.row;
  if (restricted_data::classify_restricted(row.content)) return false;
  for (const auto* field : {&row.context.source_app, &row.context.window_title, &row.context.source_url,
                            &row.context.page_title}) {
    // Each context field is checked on its own, and a hit in any one of them drops the clip.
    if (restricted_data::classify_restricted(field->value_or(""))) return false;
  }
  return true;
}

GlintRelatedCopy truncate_related_content(const RelatedCopy& copy) {
  GlintRelatedCopy out;
  const std::string_view content = copy.row.content;
  out.content = std::string(support::take_scalars(content, kScoredContentChars));
  // Compares byte sizes: a shorter copy means scalars were cut off.
  out.truncated = out.content.size() < content.size();
  // The row query reads the first four context fields only.
  out.context = copy.row.context;
  out.relevance_score = copy.relevance_score;
  out.relevance_reasons = copy.relevance_reasons;
  out.mtime = copy.row.mtime;
  return out;
}

// ---- the retrieval ----

// Walks the ranked list, reading each row, and keeps texts whose comparison form is neither the
// captured text's nor that of an entry kept before. Tells whether the list ran out first.
Result<bool> fill_pool(sqlite::Statement& row_query, std::span<const KeptCandidate> ranked, const std::string& own_form,
                       std::vector<RelatedCopy>& pool) {
  std::vector<std::string> forms;
  for (const KeptCandidate& entry : ranked) {
    // Returns false once the pool is full, telling the caller the ranked list did not run out.
    if (pool.size() >= kPoolSize) return false;
    auto row = read_clip_row_by_id(row_query, entry.id);
    // A failing row read aborts the whole fill rather than skipping the row.
    if (!row) return fail(row.error());
    std::string form = normalize_for_compare(row->content);
    // The first occurrence in ranked order is kept and later copies of the same form are skipped.
    if (form == own_form || std::find(forms.begin(), forms.end(), form) != forms.end()) continue;
    forms.push_back(std::move(form));
    pool.push_back(RelatedCopy{std::move(*row), entry.relevance_score, reason_texts(entry.reasons)});
  }
  // True when the ranked list ended before the pool filled.
  return pool.size() < kPoolSize;
}

}  // namespace

Result<std::vector<RelatedCopy>> glint_pool(sqlite::Database& db, const RelatedCandidate& seed, unsigned processors,
                                            std::size_t best, const ThreadStart& start) {
  auto row_query = prepare_row_query(db);
  if (!row_query) return fail(row_query.error());
  const std::string own_form = normalize_for_compare(seed.content);
  // Each round prepares and scores the query from scratch with a larger held count.
  for (std::size_t held = best;; held *= kHeldGrowth) {
    auto query = prepare_candidate_query(db, kContextDuplicate);
    if (!query) return fail(query.error());
    // Binds the seed text to ?1, so the query itself excludes clips identical to the captured
    // text.
    bind_candidate_query(*query, seed.content);
    const ScoringRun run = score_candidate_rows(*query, view_of(seed), processors, held, {}, start);
    std::vector<RelatedCopy> pool;
    auto ran_out = fill_pool(*row_query, run.kept, own_form, pool);
    if (!ran_out) return fail(ran_out.error());
    // Repeats used up the held clips before the pool was full: the next ones are needed too.
    if (!*ran_out || run.kept.size() == run.kept_count) return pool;
  }
}

Result<std::vector<GlintRelatedCopy>> retrieve_glint_context(const platform::System& system, std::string_view context_text,
                                                             const std::optional<std::string>& target_app,
                                                             const std::optional<std::string>& window_title) {
  const std::string valid = valid_text(context_text);
  const std::string cut(support::take_scalars(valid, kScoredContentChars));
  // Whitespace-only input returns an empty list without opening the database.
  if (support::trim_white_space(cut).empty()) return std::vector<GlintRelatedCopy>{};

  auto db = init_db(system);
  if (!db) return fail(db.error());
  auto next_id = db->prepare(kNextIdQuery);
  if (!next_id) return fail(next_id.error());
  // A query that yields no row is reported with the statement's error message.
  if (next_id->step() != sqlite::Step::row) return fail(next_id->error_message());
  const auto seed_id = next_id->int_if_integer(0);
  // int_if_integer gives nothing when the column is not an integer.
  if (!seed_id) return fail("the next row id is not an integer");

  // Built in memory only; it carries the captured text and the caller's app and window title into
  // scoring.
  RelatedCandidate seed;
  seed.id = *seed_id;
  seed.path = kTransientPath;
  seed.content = cut;
  seed.mtime = system.unix_seconds();
  seed.source_app = target_app;
  seed.window_title = window_title;

  auto pool = glint_pool(*db, seed, system.available_parallelism(), kBestHeld, thread_start_of(system));
  if (!pool) return fail(pool.error());
  const std::size_t before_filter = pool->size();
  // Filtering runs after the pool is filled, so the final pool may hold fewer than kPoolSize
  // clips, or even fewer than kChosenCount.
  std::erase_if(*pool, [](const RelatedCopy& copy) { return !keep_unrestricted_candidate(copy); });
  support::record_diagnostic("related_filter",
                           Json{{"restricted_skipped", before_filter - pool->size()}, {"safe_pool", pool->size()}});

  std::vector<const RelatedCopy*> chosen;
  // With three or fewer clips left, all are returned in pool order; choose_related is only called
  // when there are more.
  if (pool->size() <= kChosenCount) {
    for (const RelatedCopy& copy : *pool) chosen.push_back(&copy);
  } else {
    chosen = choose_related(cut, *pool);
  }

  std::vector<GlintRelatedCopy> result;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    result.push_back(truncate_related_content(*chosen[i]));
    // One diagnostic per returned clip, with a 1-based rank.
    support::record_diagnostic("related_transport", Json{{"rank", i + 1},
                                                       {"before", nullptr},
                                                       {"after", nullptr},
                                                       {"truncated", result.back().truncated}});
  }
  return result;
}

Result<std::vector<GlintRelatedCopy>> retrieve_glint_context(const platform::System& system,
                                                             const library::CapturedContext& context) {
  // Forwards the captured context's fields to the overload above.
  return retrieve_glint_context(system, context.context_text, context.target_app, context.window_title);
}

}  // namespace tallowby::library
