// Glint context retrieval: the text steps on exact values, then retrievals over small real
// libraries for the pool, the restricted filter, the choice and the transport form.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "library/retrieval/glint_context.h"
#include "library/store/store.h"
#include "support/text.h"
#include "unit/test_app.h"

namespace tallowby::library {
namespace {

using support::Json;

// Each row pins one result: the word is lower-cased, an "ies" ending becomes "y", and "ches",
// "shes" and "zzes" lose their "es". "boxes" loses only its "s". "class", "status", "bus" and
// "cars" keep theirs. Stop words, a single letter, a digit and "CONFIRM" give no token.
TEST(GlintContextText, NormalizeToken) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"Dates", "date"},   {"cities", "city"},     {"matches", "match"}, {"wishes", "wish"},  {"buzzes", "buzz"},
      {"boxes", "boxe"},   {"cars", "cars"},       {"class", "class"},   {"status", "status"}, {"bus", "bus"},
      {"the", std::nullopt}, {"Please", std::nullopt}, {"a", std::nullopt}, {"7", std::nullopt}, {"CONFIRM", std::nullopt},
      {"\xc3\x89T\xc3\x89S", "\xc3\xa9t\xc3\xa9"},  // ÉTÉS: 7 bytes, final s removed after full lower-casing
  };
  // The structured binding walks the table, and streaming the word names the failing row.
  for (const auto& [word, token] : rows) EXPECT_EQ(normalize_token(word), token) << word;
}

// Tokens are the normalized runs between non-alphanumeric bytes. The underscore splits
// "the_dates", "the" and the single letter "x" drop out through normalize_token, "dates" becomes
// "date", and non-ASCII letters stay inside their runs.
TEST(GlintContextText, TokenizeWordsSplitsAtNonAlphanumerics) {
  EXPECT_EQ(tokenize_words("Hello, w\xc3\xb6rld! 2026-03-14 \xe4\xb8\xad\xe6\x96\x87 x the_dates"),
            (std::vector<std::string>{"hello", "w\xc3\xb6rld", "2026", "03", "14", "\xe4\xb8\xad\xe6\x96\x87", "date"}));
  // Repeated words stay repeated: the result keeps every occurrence in text order rather than
  // acting as a set.
  EXPECT_EQ(tokenize_words("notes notes"), (std::vector<std::string>{"note", "note"}));
}

// Vowel signs (general category Mc or Mn) are Alphabetic and stay inside their words; marks that
// are not (the Devanagari nukta and virama, Thai tone marks) still end a run.
TEST(GlintContextText, TokenizeWordsKeepsAlphabeticMarksInsideWords) {
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {"किताब \u092a\u095d\u0928\u093e हिंदी", {"किताब", "\u092a\u095d\u0928\u093e", "हिंदी"}},  // ढ़ as one letter
      {"पढ\u093cना", {"पढ", "ना"}},  // ढ followed by the nukta
      {"สวัสดี ครับ", {"สวัสดี", "ครับ"}},
      {"ไม่ดี", {"ไม", "ดี"}},  // a tone mark
      {"বাংলা ভাষা", {"বাংলা", "ভাষা"}},
      {"ⒶⒷ x", {"ⓐⓑ"}},  // circled letters are Alphabetic symbols
  };
  // Only whole tokens are compared, so a mark that ends a run drops out entirely (the nukta and
  // tone-mark rows), and the lone "x" after the circled letters is dropped as a single letter.
  for (const auto& [text, tokens] : rows) EXPECT_EQ(tokenize_words(text), tokens) << text;
}

// focus_text keeps what follows the last cue word (confirm, cover, include and about in these
// rows). The cue matches in any case but only as a whole word, so "discover", "uncovered" and
// "recovery" leave the text whole. A cue at the very end leaves an empty string, and the space
// after a cue is kept.
TEST(GlintContextText, FocusTextStartsAfterTheLastWholeCueWord) {
  const std::pair<std::string, std::string> rows[] = {
      {"Please confirm the launch date, and the budget?", " the launch date, and the budget?"},
      {"We discover new things", "We discover new things"},
      {"Please COVER the costs", " the costs"},
      {"About this: include the plan and confirm the rest", " the rest"},
      {"What should we include", ""},
      {"uncovered recovery", "uncovered recovery"},
      {"caf\xc3\xa9" "about it", " it"},  // a non-ASCII letter counts as a boundary
  };
  for (const auto& [text, focus] : rows) EXPECT_EQ(focus_text(text), focus) << text;
}

// Pieces are cut at commas, semicolons, colons, line breaks, the whole words "and" and "or" in any
// case, and the non-ASCII separators of the second row. Each piece is then trimmed with inner runs
// of spaces collapsed. Full stops and question or exclamation marks stay, words that merely
// contain "or" or "and" stay whole, and empty pieces are dropped.
TEST(GlintContextText, SplitFocusText) {
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {" the launch date, and the budget?", {"the launch date", "the budget?"}},
      {"a or b; c AND d\n e\xe3\x80\x81" "f\xef\xbc\x9bg: h\r i", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"order  ok. band? one!", {"order ok. band? one!"}},
      {"and , or ;", {}},
  };
  for (const auto& [text, pieces] : rows) EXPECT_EQ(split_focus_text(text), pieces) << text;
}

// These rows match: ISO, month/day and month/day/year forms, ordinals in any case, and digits
// followed by the non-ASCII bytes shown, even with a space between. A dotted version, a bare digit
// run, a spelled month and a date glued after a letter do not match.
TEST(GlintContextText, NumericDatePattern) {
  const std::pair<std::string, bool> rows[] = {
      {"on 2026-03-14", true},   {"3/14", true},           {"due 3/14/2026", true}, {"the 14th", true},
      {"the 2ND", true},         {"3\xe6\x9c\x88" "14\xe6\x97\xa5", true},  // 3月14日
      {"3 \xe6\x9c\x88", true},  {"version 1.2.3", false}, {"12345", false},     {"May 5", false},
      {"x2026-03-14", false},
  };
  for (const auto& [text, date] : rows) EXPECT_EQ(matches_numeric_date(text), date) << text;
}

// temporal_relevance weighs the clip tokens against the request's token set and adds the third
// argument at twice its value. The fourth argument, the clip's raw text, is what the date check
// reads.
TEST(GlintContextText, TemporalRelevanceAndTheDateBonus) {
  // timing shares only "launch" with each clip below, so the overlap is 1 of the clip's 3 tokens
  // and 1 of the request's 2. It also holds "date", which the bonus rows need.
  const TokenSet timing{"launch", "date"};
  const TokenSet budget{"budget"};
  const std::vector<std::string> friday{"launch", "plan", "friday"};
  const std::vector<std::string> may{"launch", "plan", "may"};
  // 1.5 * 1/3 + 0.15 * 1/2 + 2 * 0.2 - 0.003 * 3
  const double base = 0.5 + 0.075 + 0.4 - 0.009;
  // The base is 0.966: "may" alone earns no date bonus, matching the spelled-month row of the date
  // pattern test.
  EXPECT_DOUBLE_EQ(*temporal_relevance(timing, may, 0.2, "launch plan may"), base);
  // "friday" among the clip tokens adds 0.5 because the request holds "date", giving 1.466.
  EXPECT_DOUBLE_EQ(*temporal_relevance(timing, friday, 0.2, "launch plan friday"), base + 0.5);
  // The bonus also comes from the raw text alone: the ISO date is absent from the token list yet
  // earns the same 0.5.
  EXPECT_DOUBLE_EQ(*temporal_relevance(timing, may, 0.2, "launch plan may 2026-05-01"), base + 0.5);
  // With no shared token the answer is nullopt rather than a low score.
  EXPECT_FALSE(temporal_relevance(budget, friday, 0.2, "launch plan friday"));
  const TokenSet plan_budget{"plan", "budget"};  // no intent word: no bonus
  EXPECT_DOUBLE_EQ(*temporal_relevance(plan_budget, friday, 0.2, "launch plan friday"), base);
}

// ---- retrievals over a real library ----

struct Clip {
  std::int64_t id;
  std::string content;
  std::int64_t mtime;
  // Bound to the window_title column. Since retrieve() captures in "Docs" by default, clips titled
  // "Docs" earn the "Same window" reason.
  std::optional<std::string> window_title = std::nullopt;
  // A non-empty path such as "/home/u/doc.txt" stores an indexed document, which the pool leaves
  // out (see the pool counts of five and one below).
  std::string path = "";  // default: clipboard://<id>
};

// Clip times are set relative to this clock value, so kNow - 10 reads as copied just before the
// capture.
constexpr std::int64_t kNow = 1'700'000'000;  // the fake system's clock
constexpr std::int64_t kLongAgo = kNow - 200'000;
// Parameters ?1 to ?5 are bound by position in store().
constexpr std::string_view kInsertClip =
    "INSERT INTO files (id, path, content, mtime, window_title) VALUES (?1, ?2, ?3, ?4, ?5)";

// Keeps every diagnostic in arrival order under a lock, since the retrieval runs scoring threads.
// The tests read records only after the retrieval has returned.
class CapturingSink : public support::DiagnosticSink {
 public:
  void record(const support::DiagnosticRecord& r) override {
    std::lock_guard lock(mutex_);
    records.push_back(r);
  }
  void span(std::string_view, std::uint64_t) override {}
  // Collects the value of each record with that event name, in recorded order; the tests compare
  // filter counts and ranks this way.
  std::vector<Json> values(const std::string& event) const {
    std::vector<Json> out;
    for (const auto& r : records) {
      if (r.event == event) out.push_back(r.value);
    }
    return out;
  }
  std::vector<support::DiagnosticRecord> records;

 private:
  std::mutex mutex_;
};

class GlintContext : public ::testing::Test {
 protected:
  // The sink is installed before each test and cleared after it, so a later test never records
  // into this fixture's sink.
  void SetUp() override { support::set_diagnostic_sink(sink); }
  void TearDown() override { support::set_diagnostic_sink(nullptr); }

  // Opens the library on the fake system and inserts each clip. An ASSERT here ends only this
  // helper, but gtest still marks the test as failed.
  void store(const std::vector<Clip>& clips) {
    auto db = init_db(test.platform.system);
    ASSERT_TRUE(db) << db.error();
    for (const Clip& c : clips) {
      auto insert = db->prepare(kInsertClip);
      ASSERT_TRUE(insert);
      const std::string path = c.path.empty() ? "clipboard://" + std::to_string(c.id) : c.path;
      insert->bind(1, c.id).bind(2, std::string_view(path)).bind(3, std::string_view(c.content)).bind(4, c.mtime);
      insert->bind(5, c.window_title);
      ASSERT_TRUE(insert->run()) << c.id;
    }
  }

  // Runs one retrieval with the text and window as the captured context, under an empty diagnostic
  // label. A failed retrieval records a test failure and yields an empty list, so the caller's
  // checks still run.
  std::vector<GlintRelatedCopy> retrieve(const std::string& text, std::optional<std::string> window = "Docs") {
    support::DiagnosticLabelScope label("");
    library::CapturedContext context;
    context.context_text = text;
    context.window_title = std::move(window);
    auto result = retrieve_glint_context(test.platform.system, context);
    EXPECT_TRUE(result) << result.error();
    return result ? std::move(*result) : std::vector<GlintRelatedCopy>{};
  }

  static std::vector<std::string> contents(const std::vector<GlintRelatedCopy>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.content);
    return out;
  }

  testing::TestApp test;
  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
};

TEST_F(GlintContext, WhiteSpaceContextAnswersEmptyWithoutOpeningTheLibrary) {
  // Text made only of white space answers at once: no library file is created and no diagnostic is
  // recorded.
  EXPECT_TRUE(retrieve(" \n\t\xe3\x80\x80").empty());
  EXPECT_FALSE(std::filesystem::exists(test.data_folder() / "tallowby.db"));
  EXPECT_TRUE(sink->records.empty());
}

TEST_F(GlintContext, NoClipsGiveAnEmptyPool) {
  EXPECT_TRUE(retrieve("anything at all").empty());
  // With an empty library the filter still reports both counts, as zero. With nothing chosen there
  // is no transport record.
  EXPECT_EQ(sink->values("related_filter"), (std::vector<Json>{{{"restricted_skipped", 0}, {"safe_pool", 0}}}));
  EXPECT_TRUE(sink->values("related_transport").empty());
}

TEST_F(GlintContext, PoolSkipsTheCapturedTextAndRepeatsUpToWhiteSpaceAndNfkc) {
  store({
      {10, "Q3 report draft", kLongAgo, "Docs"},           // the captured text in NFKC and with single spaces
      {20, "Team offsite agenda", kLongAgo, "Docs"},
      {30, "Team  offsite\nagenda", kNow - 10, "Docs"},    // the same form, better scored (copied nearby)
      {40, "\xef\xbc\xb1\xef\xbc\x93 report   draft", kLongAgo, "Docs"},  // the captured text itself
  });
  const auto result = retrieve("\xef\xbc\xb1\xef\xbc\x93 report   draft");
  // Of 20 and 30, which share a form once white space is collapsed, only the better scored 30
  // remains. 10 and 40 share the captured text's form and are skipped.
  EXPECT_EQ(contents(result), (std::vector<std::string>{"Team  offsite\nagenda"}));
}

TEST_F(GlintContext, TwoEntriesComeBackInScoreOrder) {
  store({
      {10, "weekly status update", kLongAgo, "Docs"},
      {20, "unrelated shopping list", kNow - 60, "Docs"},
  });
  const auto result = retrieve("weekly status update for the team");
  // Both clips come back even though the second shares no words with the request; the better match
  // leads.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].content, "weekly status update");
  EXPECT_GT(result[0].relevance_score, result[1].relevance_score);
  EXPECT_EQ(sink->values("related_filter"), (std::vector<Json>{{{"restricted_skipped", 0}, {"safe_pool", 2}}}));
}

TEST_F(GlintContext, RestrictedFieldsRemoveAPoolEntry) {
  store({
      {10, "harmless note", kLongAgo, "Card 4111 1111 1111 1111"},
      {20, "a harmless note too", kLongAgo, "Docs"},
      {30, "password=hunter22", kLongAgo, "Card 4111 1111 1111 1111"},
  });
  // The scorer keeps all three (the same window as the capture, or similar text).
  const auto result = retrieve("a harmless note", "Card 4111 1111 1111 1111");
  // Both clips from the restricted window are skipped after scoring, so the filter reports two
  // skipped and one left.
  EXPECT_EQ(sink->values("related_filter"), (std::vector<Json>{{{"restricted_skipped", 2}, {"safe_pool", 1}}}));
  EXPECT_EQ(contents(result), (std::vector<std::string>{"a harmless note too"}));
}

TEST_F(GlintContext, MoreThanThreeChooseByPiecesThenCoverage) {
  store({
      {10, "party notes", kLongAgo, "Docs"},
      {20, "launch date is 2026-03-14", kLongAgo, "Docs"},
      {30, "budget 40k", kLongAgo, "Docs"},
      {40, "tree list", kLongAgo, "Docs"},
      {50, "lunch menu", kLongAgo, "Docs"},
      {100, "an indexed document", kLongAgo, std::nullopt, "/home/u/doc.txt"},
  });
  // The focus pieces are "the launch date" and "the budget?". The choice first takes a clip for
  // each piece, then falls back to coverage and score.
  const auto result = retrieve("Please confirm the launch date, and the budget?");
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].content, "launch date is 2026-03-14");
  EXPECT_EQ(result[1].content, "budget 40k");
  // Greedy: no unchosen clip adds a context word, so the score decides; "lunch" shares text with the request.
  EXPECT_EQ(result[2].content, "lunch menu");
  // Five in the pool: the indexed document is not a clipboard row.
  EXPECT_EQ(sink->values("related_filter"), (std::vector<Json>{{{"restricted_skipped", 0}, {"safe_pool", 5}}}));
  const auto transport = sink->values("related_transport");
  ASSERT_EQ(transport.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each chosen clip gets one transport record with its 1-based rank, no before or after
    // context, and no cut.
    EXPECT_EQ(transport[i], (Json{{"after", nullptr}, {"before", nullptr}, {"rank", i + 1}, {"truncated", false}}));
  }
}

TEST_F(GlintContext, CopyOrderCountsFromOnePastTheLargestRowId) {
  store({
      {5, "meeting room booking", kLongAgo, "Docs"},
      {6, "an indexed document", kLongAgo, std::nullopt, "/home/u/doc.txt"},
  });
  const auto result = retrieve("something else entirely");
  ASSERT_EQ(result.size(), 1u);
  // Clip 5 shares no words with the request. Its reasons come from the window and from the
  // captured text taking the id after 6, the indexed document's row, which still counts.
  EXPECT_EQ(result[0].relevance_reasons, (std::vector<std::string>{"Same window", "Nearby in copy order"}));
}

TEST_F(GlintContext, ABoundedScoringRunKeepsThePoolThatScoringEveryClipKeeps) {
  // 300 clips in the capture's window, most of them repeats of a few texts up to white space, so
  // that the best scored clips hold few distinct texts and a small bound must score again.
  std::vector<Clip> clips;
  const char* texts[] = {"launch plan", "launch  plan", "budget review", "budget\nreview", "offsite agenda"};
  for (std::int64_t id = 1; id <= 300; ++id) {
    // Every 11th id gets its own text. The rest cycle through five texts that make only three
    // forms once white space is collapsed.
    std::string text = id % 11 == 0 ? "distinct note " + std::to_string(id) : texts[id % 5];
    // Multiples of 7 lie further in the past, and ids divisible by 3 sit in another window, so the
    // scores spread out.
    clips.push_back({id, text, kNow - 50'000 + id * (id % 7 == 0 ? 10 : 100), id % 3 ? "Docs" : "Elsewhere"});
  }
  store(clips);
  // The captured text as a candidate, with the id after the last clip.
  RelatedCandidate seed;
  seed.id = 301;
  seed.path = "glint://transient-context";
  seed.content = "the launch plan and budget";
  seed.mtime = kNow;
  seed.window_title = "Docs";

  // The pool as read from every clip scored at once.
  auto db = init_db(test.platform.system);
  ASSERT_TRUE(db) << db.error();
  // Reads every clipboard row in id order, with the content cut to 12000 characters and a flag for
  // rows equal to the seed's text.
  auto query = db->prepare(
      "SELECT id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, source_url, "
      "CASE WHEN content = ?1 THEN 1 ELSE 0 END FROM files "
      "WHERE path LIKE 'clipboard://%' OR path LIKE 'clipboard-image://%' ORDER BY id ASC");
  ASSERT_TRUE(query) << query.error();
  query->bind(1, seed.content);
  // Scores all rows in a single run to give the reference list.
  const ScoringRun scored = score_candidate_rows(*query, view_of(seed), 1, 0, {});
  ASSERT_GT(scored.kept.size(), 200u);
  // Every kept candidate is listed, so the expected pool below is drawn from the full set.
  ASSERT_EQ(scored.kept.size(), scored.kept_count);
  std::vector<std::pair<std::string, double>> expected;
  std::vector<std::string> forms = {normalize_for_compare(seed.content)};
  for (const KeptCandidate& k : scored.kept) {
    // Ids start at 1, so id - 1 indexes the clips vector.
    const Clip& c = clips[static_cast<std::size_t>(k.id - 1)];
    const std::string form = normalize_for_compare(c.content);
    // Seeding forms with the captured text's form drops clips equal to it. Each later copy of a
    // form already taken is dropped as well.
    if (std::find(forms.begin(), forms.end(), form) != forms.end()) continue;
    forms.push_back(form);
    expected.emplace_back("clipboard://" + std::to_string(c.id), k.relevance_score);
    // The expected pool is the first 20 distinct forms in the order kept lists them.
    if (expected.size() == 20) break;
  }
  ASSERT_EQ(expected.size(), 20u);

  // Every thread count and every bound, 0 included, must list the same paths with the same scores
  // in the same order.
  for (unsigned processors : {1u, 3u, 8u}) {
    for (std::size_t best : {1u, 4u, 30u, 200u, 0u}) {
      auto pool = glint_pool(*db, seed, processors, best);
      ASSERT_TRUE(pool) << pool.error();
      std::vector<std::pair<std::string, double>> listed;
      for (const RelatedCopy& copy : *pool) listed.emplace_back(copy.row.path, copy.relevance_score);
      EXPECT_EQ(listed, expected) << processors << " processors, " << best << " held";
    }
  }
}

// The retrieval shares the scoring threads: one that cannot start ends it with the reason, which
// the attempt shows as its retrieval failure, instead of leaving it waiting.
TEST_F(GlintContext, AScoringThreadThatCannotStartEndsTheRetrieval) {
  store({{1, "quarterly budget review notes", kNow - 5, "Docs"}, {2, "budget review for the quarter", kNow - 4, "Docs"}});
  // Four scoring threads are wanted but only one may start, so the retrieval has to fail.
  test.platform.system.set_parallelism(4);
  test.platform.system.limit_thread_starts(1);
  library::CapturedContext context;
  context.context_text = "the budget review";
  try {
    (void)retrieve_glint_context(test.platform.system, context);
    ADD_FAILURE() << "retrieved without its scoring threads";
  } catch (const std::runtime_error& e) {
    // The failure surfaces as the exception the failed start raised, with its message kept.
    EXPECT_STREQ(e.what(), "Resource temporarily unavailable");
  }
  // After the limit is lifted, retrieval works again and both clips come back, so the failure left
  // nothing behind.
  test.platform.system.limit_thread_starts(std::nullopt);
  EXPECT_EQ(retrieve("the budget review").size(), 2u);
}

TEST_F(GlintContext, LongChosenClipIsCutForTransport) {
  std::string long_text;
  while (support::scalar_count(long_text) < 15000) long_text += "caf\xc3\xa9 ";
  store({{10, long_text, kNow - 5, "Docs"}});
  const auto result = retrieve("caf\xc3\xa9 order");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].truncated);
  // The cut is counted in scalars, not bytes, and keeps the leading 12000 unchanged.
  EXPECT_EQ(support::scalar_count(result[0].content), 12000u);
  EXPECT_EQ(result[0].content, std::string(support::take_scalars(long_text, 12000)));
  // Window and time carry over from the stored row even though the content was cut.
  EXPECT_EQ(result[0].context.window_title, "Docs");
  EXPECT_EQ(result[0].mtime, kNow - 5);
  EXPECT_EQ(sink->values("related_transport"),
            (std::vector<Json>{{{"after", nullptr}, {"before", nullptr}, {"rank", 1}, {"truncated", true}}}));
}

}  // namespace
}  // namespace tallowby::library
