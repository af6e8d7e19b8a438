// Related copies over small real libraries: the scoring rules as a table of seed/candidate
// pairs, then the list rules (seed first, order, de-duplication, errors) and the features.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "library/related/clip_features.h"
#include "library/related/related_copies.h"
#include "library/related/related_internals.h"
#include "library/store/store.h"
#include "support/text.h"
#include "unit/related_copies/candidate_rows.h"
#include "unit/test_app.h"

namespace tallowby::library {
namespace {

using support::Json;

// Base time in seconds. mtimes start here, and path_of adds each clip id to it, so clip 1's
// default path ends in 1700000001.
constexpr std::int64_t kT = 1'700'000'000;

// One row of the files table. Unset optional source fields go in as NULL, and the default mtime
// makes clips share one copy time.
struct Clip {
  std::int64_t id;
  std::string content;
  std::int64_t mtime = kT;
  std::optional<std::string> source_app = std::nullopt;
  std::optional<std::string> window_title = std::nullopt;
  std::optional<std::string> source_url = std::nullopt;
  std::optional<std::string> page_title = std::nullopt;
  std::string path = "";  // default: clipboard://<id>
};

// The placeholder numbers match the bind indices in store, one per Clip field.
constexpr std::string_view kInsertClip =
    "INSERT INTO files (id, path, content, mtime, source_app, window_title, source_url, page_title) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// A non-empty path, such as a document path, keeps the row out of the clip paths the search
// accepts, as SeedMustBeAClip and the indexed-document rows show.
std::string path_of(const Clip& c) { return c.path.empty() ? "clipboard://" + std::to_string(kT + c.id) : c.path; }

// Opens the test's library through init_db and inserts each clip with its own prepared statement.
// An ASSERT failure returns from this helper only, so the test continues unless it checks for
// fatal failures.
void store(testing::TestApp& test, const std::vector<Clip>& clips) {
  auto db = init_db(test.platform.system);
  ASSERT_TRUE(db) << db.error();
  for (const Clip& c : clips) {
    auto insert = db->prepare(kInsertClip);
    ASSERT_TRUE(insert) << insert.error();
    insert->bind(1, c.id).bind(2, std::string_view(path_of(c))).bind(3, std::string_view(c.content)).bind(4, c.mtime);
    insert->bind(5, c.source_app).bind(6, c.window_title).bind(7, c.source_url).bind(8, c.page_title);
    ASSERT_TRUE(insert->run()) << c.id;
  }
}

// Fills the kept feature rows of the library's clips, as the program does after its update.
void keep_features(testing::TestApp& test, std::size_t clips) {
  // fill_clip_features returns how many rows it wrote, and `clips` is that expected number. It
  // counts clip rows, image rows included, but not document rows, and it is 0 once every kept row
  // is current.
  auto db = init_db(test.platform.system);
  ASSERT_TRUE(db) << db.error();
  auto written = fill_clip_features(*db);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, clips);
}

// Seed text with eleven letters; the candidate text below shares exactly one trigram ("abc"),
// which makes the similarity 2 * 1 / (10 + 10) = 0.1.
const std::string kSeedText = "abcdefghijk";
// Each text is one word plus nine trigrams, ten features in all; only the trigram "abc" is shared,
// hence the 10 + 10.
const std::string kTenthSimilar = "abcmnopqrst";
// Shares no word or trigram with the seed, so its similarity is 0 and only source and time rules
// can keep it.
const std::string kUnrelated = "zyxwvu 987";

// One seed/candidate pair and the entry expected for the candidate; reasons are in the order the
// answer lists them.
struct PairCase {
  std::string name;
  Clip seed;
  Clip candidate;
  std::optional<double> score;  // none: not listed
  std::vector<std::string> reasons;
};

// Each case as the library's rows alone and with the feature counts it keeps.
template <std::size_t N>
std::vector<std::pair<PairCase, bool>> cases_both_ways(const PairCase (&cases)[N]) {
  // Each case appears twice, first scored from content alone and then with the kept feature
  // counts, so both reading paths must give the same score and reasons.
  std::vector<std::pair<PairCase, bool>> out;
  for (const PairCase& c : cases) {
    out.emplace_back(c, false);
    out.emplace_back(c, true);
  }
  return out;
}

TEST(RelatedCopies, ScoringRulesForOnePair) {
  // The seed is id 10 with an app, a window and a URL, so candidate ids 11 and 13 are one and
  // three apart in copy order and id 30 is far away.
  const Clip seed{10, kSeedText, kT, "Mail", "Inbox", "https://example.com/docs"};
  auto cand = [](std::int64_t id, std::string content, std::int64_t mtime) { return Clip{id, std::move(content), mtime}; };
  auto with_window = [](Clip c, std::string w) { c.window_title = std::move(w); return c; };
  auto with_app = [](Clip c, std::string a) { c.source_app = std::move(a); return c; };
  auto with_url = [](Clip c, std::string u) { c.source_url = std::move(u); return c; };
  auto seed_with = [&](std::string content, std::optional<std::string> url) {
    Clip s = seed;
    s.content = std::move(content);
    s.source_url = std::move(url);
    return s;
  };
  // 90,000 seconds is over a day, so no time-based reason applies to candidates copied at far.
  const std::int64_t far = kT + 90'000;
  // With similarity 0.1 the content part is 0.065 (0.65 × 0.1, as the threshold test computes
  // raw). So 0.275 leaves 0.21 for nearby plus consecutive, 0.205 leaves 0.14 for same domain and
  // 0.185 leaves 0.12 for same app. Same window keeps a text with nothing in common at 0.13, while
  // same domain alone, another subdomain or another short text keep nothing. Same app needs copies
  // within an hour: 1800 seconds passes and 3601 fails.
  const PairCase cases[] = {
      {"copied next and nearby but nothing in common", seed, with_app(cand(11, kUnrelated, kT + 120), "Editor"), std::nullopt, {}},
      {"similarity 0.1, copied next and nearby", seed, with_app(cand(11, kTenthSimilar, kT + 120), "Editor"), 0.275,
       {"Copied nearby", "Copied consecutively"}},
      {"same window only", seed, with_window(cand(30, kUnrelated, far), " inbox "), 0.13, {"Same window"}},
      {"same domain alone", seed, with_url(cand(30, kUnrelated, far), "https://example.com/other"), std::nullopt, {}},
      {"same domain (trailing slash) with similarity 0.1", seed, with_url(cand(30, kTenthSimilar, far), "https://example.com/docs/"),
       0.205, {"Same domain"}},
      {"another subdomain is not the same domain", seed_with(kSeedText, "https://a.example.com/x"),
       with_url(cand(30, kTenthSimilar, far), "https://b.example.com/x"), std::nullopt, {}},
      {"URL differing in ASCII case and outer white space", seed, with_url(cand(30, kUnrelated, far), " HTTPS://EXAMPLE.COM/DOCS\n"),
       0.28, {"Same URL"}},
      {"same app, similar enough, within the hour", seed, with_app(cand(30, kTenthSimilar, kT + 1800), "mail"), 0.185,
       {"Same app"}},
      {"same app but more than an hour apart", seed, with_app(cand(30, kTenthSimilar, kT + 3601), "mail"), std::nullopt, {}},
      {"raw above 1 shows as 1", seed,
       with_window(with_url(cand(11, kSeedText + "!", kT + 10), "https://example.com/docs"), "Inbox"), 1.0,
       {"Similar content", "Same URL", "Same window", "Copied nearby", "Copied consecutively"}},
      {"single-character seed and the same letter in other case", seed_with("x", std::nullopt), cand(30, " X \n", far), 0.65,
       {"Similar content"}},
      {"single-character seed and another text", seed_with("x", std::nullopt), cand(30, "xy", far), std::nullopt, {}},
      {"window rule replaces the app rule", seed, with_app(with_window(cand(30, kUnrelated, far), "Inbox"), "Mail"), 0.13,
       {"Same window"}},
      {"third in copy order, more than an hour apart", seed, with_app(cand(13, kTenthSimilar, kT + 4000), "x"), 0.16,
       {"Nearby in copy order"}},
  };
  // Every case gets a fresh TestApp holding only its seed and candidate, so nothing else affects
  // copy order or repeats.
  for (const auto& [c, kept_features] : cases_both_ways(cases)) {
    SCOPED_TRACE(c.name + (kept_features ? ", with kept features" : ""));
    testing::TestApp test;
    store(test, {c.seed, c.candidate});
    if (kept_features) {
      ASSERT_NO_FATAL_FAILURE(keep_features(test, 2));
    }
    // The command takes the seed's path. The seed must be the first entry, and a case with no
    // score expects it alone.
    const auto reply = test.invoke("find_related_copies", Json{{"path", path_of(c.seed)}});
    ASSERT_TRUE(reply.ok()) << reply.error().dump();
    const auto& list = reply.value();
    ASSERT_GE(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], path_of(c.seed));
    if (!c.score) {
      EXPECT_EQ(list.size(), 1u) << list.dump();
      continue;
    }
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["path"], path_of(c.candidate));
    // EXPECT_DOUBLE_EQ allows only four ULPs, so the score must match the table's three-decimal
    // value as the search rounds it.
    EXPECT_DOUBLE_EQ(list[1]["relevance_score"].get<double>(), *c.score);
    EXPECT_EQ(list[1]["relevance_reasons"].get<std::vector<std::string>>(), c.reasons);
    EXPECT_EQ(list[1]["is_seed"], false);
  }
}

TEST(RelatedCopies, CandidatesNearTheThresholdsAreKeptByTheirSimilarityAlone) {
  // Texts from one small vocabulary share much, so many lie near the thresholds. Kept or not,
  // and the score, follow from the similarity of the two texts' features: copied far apart in
  // time, and far apart or two apart in copy order, from no source.
  const char* words[] = {"plan", "budget", "river", "quarter", "launch", "garden", "invoice", "travel",
                         "caf\xc3\xa9", "notes", "Review", "draft", "meeting", "agenda", "x", "q3"};
  // A fixed-seed linear congruential generator that keeps the upper bits, so every run builds the
  // same texts and failures repeat.
  std::uint64_t state = 7;
  auto next = [&state] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  auto text = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::string(i ? " " : "") + words[next() % std::size(words)];
    return out;
  };
  RelatedCandidate seed;
  seed.id = 1000;
  seed.content = text(12);
  seed.mtime = kT;
  // The seed's features are built once. Each candidate's similarity is worked out here, apart from
  // the search, and compared with what the search keeps.
  const TextFeatures seed_features = text_features(seed.content);
  // Without kept counts, every candidate's content is read and scored.
  testing::CandidateRows rows;
  // The same candidates with the feature counts the library keeps: scored in one pass that only
  // looks members up, or not read through when their size alone rules them out.
  testing::CandidateRows kept_rows(true);
  std::size_t kept = 0, rejected = 0;
  for (int i = 0; i < 400; ++i) {
    // A copy-order distance of 2 adds 0.07 and lowers the similarity floor from 0.12 to 0.06; a
    // distance of 50 gets neither, so each text is tried on both sides of that rule.
    for (const std::int64_t order_distance : {50, 2}) {
      RelatedCandidate c;
      c.id = seed.id + order_distance;
      c.content = text(1 + next() % 30);
      // 200,000 seconds after the seed is far enough that no time-based reason adds to the score.
      c.mtime = kT + 200'000;
      const double s = dice_similarity(seed_features, text_features(c.content));
      const double extra = order_distance == 2 ? 0.07 : 0.0;
      const double raw = 0.65 * s + extra;
      // Worked example: s = 0.1 at distance 2 passes the 0.06 floor, and raw = 0.065 + 0.07 =
      // 0.135 ≥ 0.12, so it is kept. At distance 50 it fails s ≥ 0.12. s = 0.07 at distance 2
      // gives raw 0.1155, below 0.12, so it is dropped.
      const bool keeps = (s >= 0.12 || (order_distance <= 3 && s >= 0.06)) && raw >= 0.12;
      // Scored alone on one processor, so the kept list has zero or one entry.
      const auto scored = rows.score(seed, {c}, 1).kept;
      ASSERT_EQ(scored.size(), keeps ? 1u : 0u) << c.content << " s=" << s;
      const auto scored_with_counts = kept_rows.score(seed, {c}, 1).kept;
      // With kept counts the same candidates must be kept, and with exactly the same score rather
      // than a close one.
      ASSERT_EQ(scored_with_counts.size(), scored.size()) << c.content << " s=" << s;
      if (!scored.empty()) {
        EXPECT_EQ(scored_with_counts[0].relevance_score, scored[0].relevance_score) << c.content;
      }
      if (!scored.empty()) {
        // The expected score caps raw at 1 and rounds it to three decimals.
        EXPECT_DOUBLE_EQ(scored[0].relevance_score, std::round(std::min(raw, 1.0) * 1000) / 1000) << c.content;
        ++kept;
      } else {
        ++rejected;
      }
    }
  }
  // More than 50 kept and more than 50 dropped shows that the random texts fall on both sides of
  // the thresholds.
  EXPECT_GT(kept, 50u);
  EXPECT_GT(rejected, 50u);
}

TEST(RelatedCopies, OnlyTheSeedGivesOneEntryInTheRecordShape) {
  testing::TestApp test;
  // Source app, URL and page title are set and the window title is not, so the record shows both a
  // present and a missing field.
  Clip seed{1, "hello", kT, "Notes", std::nullopt, "https://example.com", "Example"};
  store(test, {seed});
  const auto reply = test.invoke("find_related_copies", Json{{"path", path_of(seed)}});
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  // A compact dump compares key order and number formatting as well as values. The score prints as
  // 1.0 and the missing window title as null. Fields that store never sets, such as clip_type and
  // ocr_status, keep the values the library gives a plain text row.
  EXPECT_EQ(support::dump_compact(reply.value()),
            R"([{"path":"clipboard://1700000001","content":"hello","mtime":1700000000,"clip_type":"text",)"
            R"("image_width":0,"image_height":0,"ocr_status":"not_applicable","source_app":"Notes",)"
            R"("window_title":null,"source_url":"https://example.com","page_title":"Example",)"
            R"("relevance_score":1.0,"relevance_reasons":["Selected copy"],"is_seed":true}])");
}

TEST(RelatedCopies, ListOrderTiesAndRepeatedContents) {
  testing::TestApp test;
  const std::int64_t far = kT + 90'000;
  const Clip seed{1, kSeedText, kT, "Mail", "Inbox"};
  auto same_window = [&](std::int64_t id, std::string content, std::int64_t mtime) {
    return Clip{id, std::move(content), mtime, "Other", "inbox"};
  };
  // Clips 40, 50, 60 and 70 share only the window with the seed, in another letter case, so they
  // score alike. Clip 80 repeats the seed's text and clip 99 is a document, so neither is listed.
  // Clips 90 and 95 share a text, and 95 is also within 30 seconds and has a URL.
  store(test, {
                  seed,
                  same_window(60, "tie c", far),
                  same_window(40, "tie a", far),
                  same_window(50, "tie b", far),
                  same_window(70, "tie newer", far + 1),
                  Clip{80, kSeedText, kT, "Mail", "Inbox"},  // the seed's own content: never listed
                  same_window(90, "shared text", far),       // a repeat of 95, ranked lower
                  Clip{95, "shared text", kT + 30, "Other", "Inbox", "https://example.com/"},
                  Clip{99, "indexed document", kT, "Mail", "Inbox", std::nullopt, std::nullopt, "/home/u/doc.txt"},
              });
  const auto reply = test.invoke("find_related_copies", Json{{"path", path_of(seed)}});
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  std::vector<std::string> contents;
  for (const auto& e : reply.value()) contents.push_back(e["content"].get<std::string>());
  // The expected order: 95's entry follows the seed, and its repeat 90 is dropped. Among the equal
  // window-only scores the later mtime (clip 70) comes first, then equal times by id: 40, 50, 60.
  EXPECT_EQ(contents, (std::vector<std::string>{kSeedText, "shared text", "tie newer", "tie a", "tie b", "tie c"}));
}

TEST(RelatedCopies, ClipWithoutContentIsListedWithEmptyText) {
  testing::TestApp test;
  const Clip seed{1, "hello there", kT, "Mail", "Inbox"};
  store(test, {seed});
  {
    // The block scope closes this connection before the command below opens the library.
    auto db = init_db(test.platform.system);
    ASSERT_TRUE(db);
    // Written with SQL because store binds content as text for every clip; this row's content is
    // NULL, as for an image clip without text.
    ASSERT_TRUE(db->exec("INSERT INTO files (id, path, content, mtime, window_title) "
                         "VALUES (40, 'clipboard-image://1700000040', NULL, 1700000000, 'Inbox')"));
  }
  const auto reply = test.invoke("find_related_copies", Json{{"path", path_of(seed)}});
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  ASSERT_EQ(reply.value().size(), 2u);
  EXPECT_EQ(reply.value()[1]["content"], "");
  // A NULL content is listed as "". Having no text, the clip is kept by the shared window and the
  // shared mtime alone.
  EXPECT_EQ(reply.value()[1]["relevance_reasons"], Json::array({"Same window", "Copied nearby"}));
}

TEST(RelatedCopies, SeedMustBeAClip) {
  testing::TestApp test;
  store(test, {Clip{1, "text", kT}, Clip{2, "document", kT, {}, {}, {}, {}, "/home/u/notes.txt"}});
  // A document path, a clip path that no row has, and a clip path whose scheme differs only in
  // letter case all fail the same way, so the seed path is matched exactly.
  for (const std::string path : {"/home/u/notes.txt", "clipboard://0", "CLIPBOARD://1700000001"}) {
    const auto reply = test.invoke("find_related_copies", Json{{"path", path}});
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(reply.error(), "Selected clipboard item was not found.");
  }
  // A call without the path argument fails too.
  EXPECT_FALSE(test.invoke("find_related_copies", Json::object()).ok());
}

TEST(RelatedCopies, ThreadCountDoesNotChangeTheResult) {
  std::vector<RelatedCandidate> candidates;
  for (std::int64_t id = 1; id <= 37; ++id) {
    RelatedCandidate c;
    c.id = id;
    c.content = "note " + std::to_string(id % 5) + " about the plan";
    c.mtime = kT + id * 100;
    c.window_title = id % 3 == 0 ? std::optional<std::string>("Plan") : std::nullopt;
    candidates.push_back(c);
  }
  // 37 candidates share five distinct texts and every third one has the window "Plan". The seed is
  // candidate 21, which is also in the list.
  const RelatedCandidate seed = candidates[20];
  testing::CandidateRows rows;
  // flatten keeps id, score and reasons in the kept order, so the comparison covers ordering as
  // well.
  auto flatten = [](const ScoringRun& run) {
    std::vector<std::tuple<std::int64_t, double, std::uint32_t>> out;
    for (const auto& k : run.kept) out.emplace_back(k.id, k.relevance_score, k.reasons);
    return out;
  };
  const auto one = flatten(rows.score(seed, candidates, 1));
  EXPECT_FALSE(one.empty());
  // Processor counts 0, 2, 3, 8 and 64 must all give the one-processor result; 64 is more than
  // there are candidates.
  for (unsigned processors : {0u, 2u, 3u, 8u, 64u}) EXPECT_EQ(flatten(rows.score(seed, candidates, processors)), one);
  // An empty candidate list keeps nothing, even with eight processors.
  EXPECT_TRUE(rows.score(seed, {}, 8).kept.empty());
}

// A thread limit reached part-way through starting the scorers: those started are stopped and
// the search answers with the system's reason, at once, as often as it is asked.
TEST(RelatedCopies, AScoringThreadThatCannotStartEndsTheSearchWithTheReason) {
  testing::TestApp test;
  std::vector<Clip> clips;
  // Forty clips with four distinct texts, all copied at the same moment, so many are kept.
  for (std::int64_t id = 1; id <= 40; ++id) clips.push_back(Clip{id, "note " + std::to_string(id % 4) + " about the plan"});
  store(test, clips);
  const std::string seed_path = path_of(clips[3]);
  // The expected answer is built before any limit is set, while thread starts are still unlimited.
  const auto expected = related_copies_json(test.platform.system, seed_path, RelatedPage{0, 5, std::nullopt, std::nullopt});
  ASSERT_TRUE(expected) << expected.error();
  // The rows range from no start at all on one processor up to seven starts of eight. Each row
  // asks again and fails again with the same message.
  const std::pair<unsigned, unsigned> rows[] = {{1, 0}, {4, 0}, {4, 2}, {8, 7}};  // processors, threads that start
  for (const auto& [processors, starts] : rows) {
    SCOPED_TRACE(std::to_string(processors) + " processors, " + std::to_string(starts) + " starts");
    test.platform.system.set_parallelism(processors);
    test.platform.system.limit_thread_starts(starts);
    const auto reply = test.invoke("find_related_copies", Json{{"path", seed_path}, {"limit", 5}});
    ASSERT_FALSE(reply.ok());
    // The message ends with the reason text that the test platform reports for the refused start.
    EXPECT_EQ(reply.error(), "Could not finish related-copy search: Resource temporarily unavailable");
  }
  // Once the limit is lifted, the same command succeeds with the directly built answer, so the
  // failed attempts left nothing that changes it.
  test.platform.system.limit_thread_starts(std::nullopt);
  auto reply = test.invoke("find_related_copies", Json{{"path", seed_path}, {"limit", 5}});
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  EXPECT_GT(reply.value()["total"].get<int>(), 1);
  EXPECT_EQ(reply.take_json_text(), *expected);
}

// The view asks again for every period: the list scored for the first answer serves them all
// while the library stays as it was (no scoring thread is needed), and a commit ends it.
TEST(RelatedCopies, APeriodChangeCutsTheKeptListUntilTheLibraryChanges) {
  testing::TestApp test;
  std::vector<Clip> clips;
  for (std::int64_t id = 1; id <= 30; ++id) {
    // One clip per day, from day 1 to day 30 after kT, with texts alike enough that many are kept.
    clips.push_back(Clip{id, "plan notes for the quarter, item " + std::to_string(id), kT + id * 86'400});
  }
  store(test, clips);
  const std::string seed_path = path_of(clips[5]);
  const double day_ms = 86'400'000.0;
  // Four requests: a page of 50, a period starting on day 10, an offset-and-limit page within the
  // first twelve days, and a call with no page arguments.
  const std::vector<Json> periods = {
      Json{{"path", seed_path}, {"offset", 0}, {"limit", 50}, {"start_ms", nullptr}, {"end_ms", nullptr}},
      Json{{"path", seed_path}, {"offset", 0}, {"limit", 5}, {"start_ms", (kT + 10 * 86'400) * 1000.0}, {"end_ms", nullptr}},
      Json{{"path", seed_path}, {"offset", 2}, {"limit", 3}, {"start_ms", (kT * 1000.0)}, {"end_ms", (kT * 1000.0) + 12 * day_ms}},
      Json{{"path", seed_path}},
  };
  // Each answer as a search of its own gives it.
  std::vector<std::string> fresh;
  for (const Json& args : periods) {
    std::optional<RelatedPage> page;
    // Without limit, page stays empty and related_copies_json is asked for the unpaged answer, as
    // the fourth request gets from the command.
    if (args.contains("limit")) {
      page = RelatedPage{args["offset"].get<std::uint64_t>(), args["limit"].get<std::uint64_t>(),
                         args["start_ms"].is_null() ? std::nullopt : std::optional<double>(args["start_ms"].get<double>()),
                         args["end_ms"].is_null() ? std::nullopt : std::optional<double>(args["end_ms"].get<double>())};
    }
    auto answer = related_copies_json(test.platform.system, seed_path, page);
    ASSERT_TRUE(answer) << answer.error();
    fresh.push_back(*answer);
  }
  // The first call scores the library and keeps the list. No thread may start after this, so the
  // answers that follow must come from that kept list.
  ASSERT_TRUE(test.invoke("find_related_copies", periods[0]).ok());
  test.platform.system.limit_thread_starts(0);
  for (std::size_t i = 0; i < periods.size(); ++i) {
    auto reply = test.invoke("find_related_copies", periods[i]);
    ASSERT_TRUE(reply.ok()) << i << ": " << reply.error().dump();
    EXPECT_EQ(reply.take_json_text(), fresh[i]) << i;
  }
  // Deleting clip 9 commits a change. The next search must score again, and with no thread allowed
  // it fails.
  ASSERT_TRUE(test.invoke("delete_clip", Json{{"path", path_of(clips[8])}}).ok());
  EXPECT_EQ(test.invoke("find_related_copies", periods[0]).error(),
            "Could not finish related-copy search: Resource temporarily unavailable")
      << "scored again once the library changed";
  test.platform.system.limit_thread_starts(std::nullopt);
  auto after = test.invoke("find_related_copies", periods[0]);
  ASSERT_TRUE(after.ok());
  // The new answer's total is one lower, for the deleted clip, and it equals a direct build of the
  // same page.
  EXPECT_EQ(after.value()["total"], Json::parse(fresh[0])["total"].get<int>() - 1);
  auto again = related_copies_json(test.platform.system, seed_path, RelatedPage{0, 50, std::nullopt, std::nullopt});
  ASSERT_TRUE(again);
  EXPECT_EQ(after.take_json_text(), *again);
}

TEST(RelatedCopies, ThePipelineStopsWhenAThreadFailsToStart) {
  std::vector<RelatedCandidate> candidates;
  // Thirty candidates with one text and one time, so they are all scored alike.
  for (std::int64_t id = 1; id <= 30; ++id) candidates.push_back(RelatedCandidate{id, "clipboard://" + std::to_string(id), "plan notes", kT, std::nullopt, std::nullopt, std::nullopt, false});
  testing::CandidateRows rows;
  unsigned started = 0;
  // Counts every start it is asked for and fails the third; the other starts run the body on a new
  // jthread.
  const ThreadStart third_fails = [&started](std::function<void()> body) -> support::Result<std::jthread> {
    if (++started == 3) return support::fail("no more threads");
    return std::jthread(std::move(body));
  };
  // Below the command level, the failure reaches the caller as a std::runtime_error carrying the
  // start's message, not as a result.
  try {
    (void)rows.score(candidates[0], candidates, 8, 0, third_fails);
    ADD_FAILURE() << "scored without its threads";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no more threads");
  }
  // Exactly three starts, because the scorer stops asking for threads once one fails.
  EXPECT_EQ(started, 3u) << "no start is tried after the one that failed";
}

// The library's clips scored against the clip at `seed_path` on one thread, every kept one held.
ScoringRun scored_library(testing::TestApp& test, const std::string& seed_path) {
  auto db = init_db(test.platform.system);
  EXPECT_TRUE(db) << db.error();
  // Content is cut to its first 12,000 characters and NULL becomes empty text, which is what
  // scoring reads; SQLite's substr counts characters in text.
  const std::string columns =
      "id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, source_url";
  // The seed row carries 0 as its repeat flag.
  auto seed_row = db->prepare("SELECT " + columns + ", 0 FROM files WHERE path = ?1");
  EXPECT_TRUE(seed_row) << seed_row.error();
  seed_row->bind(1, seed_path);
  EXPECT_EQ(seed_row->step(), support::sqlite::Step::row);
  const RelatedCandidate seed{
      seed_row->column_int64(0), seed_row->column_text(1),  seed_row->column_text(2),  seed_row->column_int64(3),
      seed_row->text_if_text(4), seed_row->text_if_text(5), seed_row->text_if_text(6), false};
  // Only clip and image paths, in id order as the search reads them. The last column flags rows
  // other than the seed whose whole content equals the seed's.
  auto query = db->prepare(
      "SELECT " + columns +
      ", CASE WHEN path <> ?1 AND content = (SELECT content FROM files WHERE path = ?1) THEN 1 ELSE 0 END FROM files "
      "WHERE path LIKE 'clipboard://%' OR path LIKE 'clipboard-image://%' ORDER BY id ASC");
  EXPECT_TRUE(query) << query.error();
  query->bind(1, seed_path);
  // One processor, with best 0 as CandidateRows uses by default.
  return score_candidate_rows(*query, view_of(seed), 1, 0, {});
}

TEST(RelatedCopies, ALibraryOfManyBatchesListsWhatOneScoringThreadKeeps) {
  // Long texts from a small vocabulary: the search reads them in batches that go round between
  // the reader and the scoring threads, many times over.
  testing::TestApp test;
  const char* words[] = {"plan", "budget", "river", "quarter", "launch", "garden", "invoice", "travel"};
  std::vector<Clip> clips;
  for (std::int64_t id = 1; id <= 400; ++id) {
    std::string text = "clip " + std::to_string(id);
    // The length limit is 2000 plus (id × 37) mod 9000 bytes, since % binds before +. Clip 1 stops
    // at 2037 bytes or just past, and clip 400 at 2000 + 14800 mod 9000 = 7800.
    for (std::int64_t w = 0; text.size() < static_cast<std::size_t>(2000 + id * 37 % 9000); ++w) {
      text += ' ';
      // The word choice depends on both id and position, so clips differ while sharing the small
      // vocabulary.
      text += words[(id * 7 + w * (id % 5 + 1)) % 8];
    }
    // Every fourth clip has the app "Editor" and every sixth the window "Plan - Editor". The
    // fields are positional: source_app, then window_title.
    clips.push_back(Clip{id, text, kT + id * 400, id % 4 == 0 ? std::optional<std::string>("Editor") : std::nullopt,
                         id % 6 == 0 ? std::optional<std::string>("Plan - Editor") : std::nullopt});
  }
  store(test, clips);
  // clips[200] is clip 201.
  const std::string seed_path = path_of(clips[200]);

  const ScoringRun one_thread = scored_library(test, seed_path);
  ASSERT_GT(one_thread.kept.size(), 10u);
  std::vector<std::pair<std::string, double>> expected = {{seed_path, 1.0}};
  // Clip k sits at index k - 1 because ids run from 1 to 400 in order. Each text starts with "clip
  // <id>", so no entry is dropped as a repeat and the list is the seed followed by every kept
  // candidate.
  for (const KeptCandidate& k : one_thread.kept) expected.emplace_back(path_of(clips[k.id - 1]), k.relevance_score);

  auto listed_on = [&](unsigned processors) {
    test.platform.system.set_parallelism(processors);
    const auto reply = test.invoke("find_related_copies", Json{{"path", seed_path}});
    EXPECT_TRUE(reply.ok()) << reply.error().dump();
    std::vector<std::pair<std::string, double>> listed;
    if (!reply.ok()) return listed;
    for (const auto& copy : reply.value()) listed.emplace_back(copy["path"], copy["relevance_score"]);
    return listed;
  };
  // With 1, 3 and 8 processors the command must list exactly the single-thread result, score for
  // score.
  for (unsigned processors : {1u, 3u, 8u}) EXPECT_EQ(listed_on(processors), expected) << processors << " processors";
  // The fill's transactions are cut by bytes as well as by clips: several of them here.
  ASSERT_NO_FATAL_FAILURE(keep_features(test, clips.size()));
  // With kept counts, 1 and 3 processors must still list the same entries.
  for (unsigned processors : {1u, 3u}) {
    EXPECT_EQ(listed_on(processors), expected) << processors << " processors, with kept features";
  }
}

// The answer built the plain way: every kept row read, repeats dropped by comparing with each kept
// entry, then one JSON tree.
support::OrderedJson list_built_whole(testing::TestApp& test, const std::string& seed_path) {
  auto db = init_db(test.platform.system);
  EXPECT_TRUE(db) << db.error();
  // Reads the seed's full row the way the answer does, by the id found from its path.
  auto rows = prepare_row_query(*db);
  EXPECT_TRUE(rows) << rows.error();
  auto seed_id = db->prepare("SELECT id FROM files WHERE path = ?1");
  EXPECT_TRUE(seed_id) << seed_id.error();
  seed_id->bind(1, seed_path);
  EXPECT_EQ(seed_id->step(), support::sqlite::Step::row);
  // to_json gives a row's full record. html_fragment and clipboard_formats are removed because the
  // answer leaves them out, then the score, reasons and seed flag are appended in that key order.
  auto json_of = [](const FileEntry& row, double score, std::vector<std::string> reasons, bool is_seed) {
    support::OrderedJson j = to_json(row);
    j.erase("html_fragment");
    j.erase("clipboard_formats");
    j["relevance_score"] = score;
    j["relevance_reasons"] = std::move(reasons);
    j["is_seed"] = is_seed;
    return j;
  };
  auto seed_row = read_clip_row_by_id(*rows, seed_id->column_int64(0));
  EXPECT_TRUE(seed_row) << seed_row.error();
  support::OrderedJson list = support::OrderedJson::array({json_of(*seed_row, 1.0, {"Selected copy"}, true)});
  std::vector<std::string> kept_contents;
  // Kept candidates arrive in the one-thread run's order. The first with a given content stays,
  // and later ones with the same content are skipped.
  for (const KeptCandidate& k : scored_library(test, seed_path).kept) {
    auto row = read_clip_row_by_id(*rows, k.id);
    EXPECT_TRUE(row) << row.error();
    if (std::find(kept_contents.begin(), kept_contents.end(), row->content) != kept_contents.end()) continue;
    kept_contents.push_back(row->content);
    list.push_back(json_of(*row, k.relevance_score, reason_texts(k.reasons), false));
  }
  return list;
}

// Clips that all share the seed's window, so that nearly all are kept, with the contents and
// fields whose writing can go wrong: repeats, NULL and empty texts, escapes, ill-formed bytes,
// long texts alike in what scoring sees of them, image rows, times at and below 0.
struct FixtureLibrary {
  testing::TestApp test;
  std::string seed_path;

  FixtureLibrary() {
    // Exactly 12,000 letters, so clips 10, 11 and 12 look the same to scoring, which reads only
    // the first 12,000 characters. Their full contents differ, or, for 10 and 12, repeat.
    const std::string long_head(12'000, 'l');
    std::vector<Clip> clips = {
        {1, "plan for the quarterly launch", kT, "Editor", "Plan - Editor", "https://example.com/plan", "Plan"},
        {2, "plan for the quarterly launch!", kT + 10, "Editor", "Plan - Editor", "https://example.com/plan"},
        {3, "plan for the quarterly launch", kT + 20, "Editor", "Plan - Editor"},  // the seed's text: never listed
        {4, "repeated text", kT + 30, "Other", "Plan - Editor"},
        {5, "repeated text", kT + 4000, "Other", "Plan - Editor"},
        {6, "", kT + 40, "Other", "Plan - Editor"},
        {8, "quotes \" and \\ and \t tabs \x01 and caf\xc3\xa9 \xe6\x9d\xb1", kT + 50, "Other", "Plan - Editor",
         std::nullopt, "T\xc3\xadtulo \"x\""},
        {9, "broken \xff bytes \xc3", kT + 60, "Other", "Plan - Editor"},
        {10, long_head + " first tail", kT + 70, "Other", "Plan - Editor"},
        {11, long_head + " second tail", kT + 80, "Other", "Plan - Editor"},
        {12, long_head + " first tail", kT + 90, "Other", "Plan - Editor"},
        {13, "before the epoch", -5, "Other", "Plan - Editor"},
        {14, "at the epoch", 0, "Other", "Plan - Editor"},
        {15, "a day later", kT + 86'400, "Other", "Plan - Editor", "https://example.com/other"},
        {16, "unrelated and elsewhere", kT + 90'000, "Other", "Elsewhere"},
        {17, "an indexed document", kT, "Editor", "Plan - Editor", std::nullopt, std::nullopt, "/home/u/plan.txt"},
    };
    store(test, clips);
    auto db = init_db(test.platform.system);
    // Clip 7 is an image row with NULL content and a suffixed path, inserted by SQL because store
    // cannot set the image fields. Its id falls between 6 and 8.
    EXPECT_TRUE(db->exec("INSERT INTO files (id, path, content, mtime, clip_type, image_width, image_height, ocr_status, "
                         "window_title) VALUES (7, 'clipboard-image://1700000007-ab', NULL, 1700000045, 'image', 640, "
                         "480, 'done', 'Plan - Editor')"));
    seed_path = path_of(clips[0]);
  }
};

TEST(RelatedCopies, TheAnswerIsTheListBuiltWholeByteForByte) {
  FixtureLibrary fixture;
  const std::string expected = support::dump_compact(list_built_whole(fixture.test, fixture.seed_path));
  // Built a second time only to check that the list has more than ten entries.
  ASSERT_GT(list_built_whole(fixture.test, fixture.seed_path).size(), 10u);
  // For 1, 3 and 8 processors, the command's JSON text must equal the compact dump of the plain
  // build.
  for (unsigned processors : {1u, 3u, 8u}) {
    fixture.test.platform.system.set_parallelism(processors);
    auto reply = fixture.test.invoke("find_related_copies", Json{{"path", fixture.seed_path}});
    ASSERT_TRUE(reply.ok()) << reply.error().dump();
    EXPECT_EQ(reply.take_json_text(), expected) << processors << " processors";
  }
}

// Runs a single-value query on a fresh connection; -1 stands for a failed prepare or no row.
std::int64_t count_of(testing::TestApp& test, const std::string& sql) {
  auto db = init_db(test.platform.system);
  EXPECT_TRUE(db) << db.error();
  auto stmt = db->prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  return stmt && stmt->step() == support::sqlite::Step::row ? stmt->column_int64(0) : -1;
}

// The fixture's clips with the feature counts the library keeps for them: the same answer, for
// texts long and short, repeated, empty, ill-formed and without content.
TEST(RelatedCopies, TheAnswerWithKeptFeaturesIsTheListBuiltWholeByteForByte) {
  FixtureLibrary fixture;
  const std::string expected = support::dump_compact(list_built_whole(fixture.test, fixture.seed_path));
  // 16 rows: the 15 clipboard text clips and the image clip. The document at id 17 gets none.
  ASSERT_NO_FATAL_FAILURE(keep_features(fixture.test, 16));
  // COUNT of a column skips NULLs, so at least 13 of the 16 kept rows carry a count.
  EXPECT_GT(count_of(fixture.test, "SELECT COUNT(feature_count) FROM clip_features"), 12);
  for (unsigned processors : {1u, 3u}) {
    fixture.test.platform.system.set_parallelism(processors);
    auto reply = fixture.test.invoke("find_related_copies", Json{{"path", fixture.seed_path}});
    ASSERT_TRUE(reply.ok()) << reply.error().dump();
    EXPECT_EQ(reply.take_json_text(), expected) << processors << " processors";
  }
}

// A kept row counts only for the clip it was worked out for, in the way this build works it out:
// one of another version, or left by a deleted clip whose id a new clip got, is not read, and
// the fill writes it again.
TEST(RelatedCopies, AKeptRowOfAnotherVersionOrClipIsIgnoredAndWrittenAgain) {
  FixtureLibrary fixture;
  const std::string expected = support::dump_compact(list_built_whole(fixture.test, fixture.seed_path));
  ASSERT_NO_FATAL_FAILURE(keep_features(fixture.test, 16));
  {
    auto db = init_db(fixture.test.platform.system);
    ASSERT_TRUE(db) << db.error();
    // Counts far off the truth: a search that read them would list other clips or scores.
    ASSERT_TRUE(db->exec("UPDATE clip_features SET feature_count = 1, version = 'other' WHERE file_id % 2 = 0"));
    // Odd ids above 1 keep the version but name the seed's path, so the row no longer matches its
    // clip. Only clip 1's row is left as it was written.
    ASSERT_TRUE(db->exec("UPDATE clip_features SET feature_count = 100000, path = 'clipboard://1' WHERE file_id % 2 = 1 "
                         "AND file_id > 1"));
  }
  // The answer must still be byte for byte the plain build, so none of the altered counts was
  // used.
  auto reply = fixture.test.invoke("find_related_copies", Json{{"path", fixture.seed_path}});
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  EXPECT_EQ(reply.take_json_text(), expected);

  // The next fill rewrites exactly 15 rows: each of ids 2 to 16 is either even or odd above 1.
  ASSERT_NO_FATAL_FAILURE(keep_features(fixture.test, 15));
  // No row is left with any of the altered values.
  EXPECT_EQ(count_of(fixture.test, "SELECT COUNT(*) FROM clip_features WHERE version = 'other' OR feature_count = 1 "
                                   "OR feature_count = 100000"),
            0);
  // A third fill finds nothing to write.
  ASSERT_NO_FATAL_FAILURE(keep_features(fixture.test, 0));
}

// A saved clip gets its row in the same transaction; a deleted one, or a clear, takes its rows along.
TEST(RelatedCopies, SavingKeepsTheClipsFeaturesAndDeletingDropsThem) {
  testing::TestApp test;
  const std::string text = "Quarterly plan: launch the garden budget review";
  auto saved = test.invoke("save_clipboard_text", Json{{"text", text}});
  ASSERT_TRUE(saved.ok()) << saved.error().dump();
  const std::string path = saved.value()["path"];
  // The kept count equals distinct_feature_count of the saved text.
  EXPECT_EQ(count_of(test, "SELECT feature_count FROM clip_features"),
            static_cast<std::int64_t>(*distinct_feature_count(text)));
  // The join matches on both id and path, so the row counts only when it names the saved clip.
  EXPECT_EQ(count_of(test, "SELECT COUNT(*) FROM clip_features c JOIN files f ON f.id = c.file_id AND f.path = c.path"),
            1);
  ASSERT_TRUE(test.invoke("delete_clip", Json{{"path", path}}).ok());
  EXPECT_EQ(count_of(test, "SELECT COUNT(*) FROM clip_features"), 0);

  for (const char* more : {"first note", "second note"}) ASSERT_TRUE(test.invoke("save_clipboard_text", Json{{"text", more}}).ok());
  EXPECT_EQ(count_of(test, "SELECT COUNT(*) FROM clip_features"), 2);
  // Clearing the clips drops both kept rows.
  ASSERT_TRUE(test.invoke("clear_clipboard_clips").ok());
  EXPECT_EQ(count_of(test, "SELECT COUNT(*) FROM clip_features"), 0);
}

TEST(RelatedCopies, AFillThatIsStoppedWritesNothing) {
  FixtureLibrary fixture;
  auto db = init_db(fixture.test.platform.system);
  ASSERT_TRUE(db) << db.error();
  std::stop_source stopping;
  // The stop is requested before the fill starts. The fill still succeeds, with zero rows written
  // and none in the table.
  stopping.request_stop();
  auto written = fill_clip_features(*db, stopping.get_token());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(count_of(fixture.test, "SELECT COUNT(*) FROM clip_features"), 0);
}

TEST(RelatedCopies, APageIsTheSliceOfTheEntriesInThePeriod) {
  FixtureLibrary fixture;
  // Every expectation is cut from this one plain build.
  const support::OrderedJson whole = list_built_whole(fixture.test, fixture.seed_path);
  // kT in milliseconds, the unit of start_ms and end_ms.
  const double t_ms = static_cast<double>(kT) * 1000;
  struct Case {
    const char* name;
    Json args;  // beside the path
    std::size_t offset;
    std::size_t limit;
    std::optional<double> start_ms, end_ms;
  };
  // Cases that give no limit use all, which reaches past any slice, so they expect every entry in
  // the period from the offset on.
  const std::size_t all = whole.size();
  // Period checks compare mtime × 1000 with the ends, both inclusive. An entry at t_ms + 70,000 is
  // inside the closed period but outside the one ending 0.5 ms earlier. An offset past the end
  // gives no items. Any end given drops times at or below 0, here clips 13 and 14. Starting 1 ms
  // after the seed's time leaves the seed out of the items.
  const Case cases[] = {
      {"a page of 50", {{"offset", 0}, {"limit", 50}}, 0, 50, {}, {}},
      {"the middle", {{"offset", 2}, {"limit", 3}}, 2, 3, {}, {}},
      {"only the seed", {{"limit", 1}}, 0, 1, {}, {}},
      {"past the end", {{"offset", 1000}}, 1000, all, {}, {}},
      {"both ends open", {{"start_ms", nullptr}, {"end_ms", nullptr}}, 0, all, {}, {}},
      {"a closed period, ends included", {{"start_ms", t_ms + 10'000}, {"end_ms", t_ms + 70'000}}, 0, all,
       t_ms + 10'000, t_ms + 70'000},
      {"a fraction above the end", {{"start_ms", t_ms + 10'000}, {"end_ms", t_ms + 69'999.5}}, 0, all, t_ms + 10'000,
       t_ms + 69'999.5},
      {"open end, paged", {{"start_ms", t_ms + 45'000}, {"end_ms", nullptr}, {"offset", 1}, {"limit", 2}}, 1, 2,
       t_ms + 45'000, std::nullopt},
      {"open start: times at or below 0 are never in a period", {{"end_ms", t_ms}}, 0, all, std::nullopt, t_ms},
      {"a period without the seed", {{"start_ms", t_ms + 1}}, 0, all, t_ms + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::OrderedJson in_period = support::OrderedJson::array();
    for (const auto& entry : whole) {
      const auto mtime = entry["mtime"].get<std::int64_t>();
      const double ms = static_cast<double>(mtime) * 1000;
      const bool open = !c.start_ms && !c.end_ms;
      // With both ends open every entry is kept, including times at or below 0. Otherwise the time
      // must be above 0 and within each end given.
      if (open || (mtime > 0 && (!c.start_ms || ms >= *c.start_ms) && (!c.end_ms || ms <= *c.end_ms))) {
        in_period.push_back(entry);
      }
    }
    support::OrderedJson items = support::OrderedJson::array();
    // Slices from offset for at most limit entries.
    for (std::size_t i = c.offset; i < in_period.size() && i < c.offset + c.limit; ++i) items.push_back(in_period[i]);
    support::OrderedJson expected = support::OrderedJson::object();
    expected["items"] = items;
    // total counts the whole list whatever the period; in_period counts the entries in the period
    // before slicing.
    expected["total"] = all;
    expected["in_period"] = in_period.size();

    Json args = c.args;
    args["path"] = fixture.seed_path;
    auto reply = fixture.test.invoke("find_related_copies", args);
    ASSERT_TRUE(reply.ok()) << reply.error().dump();
    EXPECT_EQ(reply.take_json_text(), support::dump_compact(expected));
  }
}

TEST(RelatedCopies, BadPageArgumentsAreRefused) {
  FixtureLibrary fixture;
  const std::string prefix = "invalid args `";
  // Each refusal names the argument and the command, then what was given and what was expected.
  // offset may be 0 but limit must be at least 1; neither accepts floats, strings or booleans, and
  // the period ends must be numbers.
  const std::pair<Json, std::string> cases[] = {
      {{{"offset", -1}}, "offset` for command `find_related_copies`: invalid value: integer `-1`, expected an integer of at least 0"},
      {{{"offset", 1.5}}, "offset` for command `find_related_copies`: invalid type: floating point `1.5`, expected an integer of at least 0"},
      {{{"offset", "2"}}, "offset` for command `find_related_copies`: invalid type: string \"2\", expected an integer of at least 0"},
      {{{"limit", 0}}, "limit` for command `find_related_copies`: invalid value: integer `0`, expected an integer of at least 1"},
      {{{"limit", true}}, "limit` for command `find_related_copies`: invalid type: boolean `true`, expected an integer of at least 1"},
      {{{"start_ms", "today"}}, "start_ms` for command `find_related_copies`: invalid type: string \"today\", expected f64"},
      {{{"end_ms", Json::array()}}, "end_ms` for command `find_related_copies`: invalid type: sequence, expected f64"},
  };
  for (const auto& [args, error] : cases) {
    Json with_path = args;
    with_path["path"] = fixture.seed_path;
    auto reply = fixture.test.invoke("find_related_copies", with_path);
    ASSERT_FALSE(reply.ok()) << with_path.dump();
    EXPECT_EQ(reply.error(), prefix + error);
  }
  // A page of an unknown seed is the same error as the whole list.
  auto unknown = fixture.test.invoke("find_related_copies", Json{{"path", "clipboard://1"}, {"limit", 5}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Selected clipboard item was not found.");
}

TEST(TextFeatures, SetBitsAreCountedOverEveryWord) {
  const std::vector<std::uint64_t> words = {0, 1, 0x8000000000000000ULL, ~std::uint64_t{0}, 0x0F0F0F0F0F0F0F0FULL, 6};
  // Each pair counts the set bits of the first `count` words. After 0 and 1 the top bit makes 1,
  // then 2; the all-ones word brings 66, the half-set word 98, and 6, with two bits, makes 100.
  const std::pair<std::size_t, std::size_t> rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 66}, {5, 98}, {6, 100}};
  for (const auto& [count, bits] : rows) EXPECT_EQ(count_set_bits(words.data(), count), bits) << count << " words";
}

TEST(TextFeatures, WordsTrigramsAndShortForms) {
  // Trigrams run over the ten letters left once blanks are dropped, so 10 − 2 = 8.
  const TextFeatures hello = text_features("Hello  World");
  // Words are lower-cased, and the double space splits them without making an empty word.
  EXPECT_EQ(hello.words.size(), 2u);
  EXPECT_TRUE(hello.words.contains("hello") && hello.words.contains("world"));
  EXPECT_EQ(hello.grams.size(), 8u);  // across the word boundary: "owo"
  EXPECT_FALSE(hello.short_text);

  const TextFeatures abc = text_features("ABC");
  EXPECT_EQ(abc.grams.size(), 1u);
  // A trigram packs three lower-cased code points into 21 bits each, with the first in the lowest
  // bits.
  EXPECT_TRUE(abc.grams.contains(0x61ULL | (0x62ULL << 21) | (0x63ULL << 42)));

  // Two characters make no trigram, and these single letters are not kept as words; the text goes
  // into short_text with its blanks removed.
  const TextFeatures two = text_features(" a b ");
  EXPECT_EQ(two.words.size(), 0u);
  EXPECT_EQ(two.grams.size(), 0u);
  EXPECT_EQ(two.short_text, "ab");

  // Full lower-case mapping: one capital becomes two characters.
  const TextFeatures dotted = text_features("\xc4\xb0");
  // Lowering yields two code points here, and the result counts both as a word and as the short
  // form.
  EXPECT_EQ(dotted.words.size(), 1u);
  EXPECT_TRUE(dotted.words.contains("i\xcc\x87"));
  EXPECT_EQ(dotted.short_text, "i\xcc\x87");

  EXPECT_EQ(text_features(std::string(12001, 'a') + "b").grams.size(), 1u);  // the cut keeps only "aaa"
}

TEST(TextFeatures, NonAsciiWhiteSpaceCapitalsAndIllFormedBytes) {
  // No-break space and ideographic space cut words like a blank; capitals of any script lower.
  const TextFeatures mixed = text_features("Stra\xc3\x9f" "e\xc2\xa0" "CAF\xc3\x89\xe3\x80\x80\xce\xa3\xce\x9f\xce\xa6");
  EXPECT_EQ(mixed.words.size(), 3u);
  EXPECT_TRUE(mixed.words.contains("stra\xc3\x9f" "e"));
  EXPECT_TRUE(mixed.words.contains("caf\xc3\xa9"));
  EXPECT_TRUE(mixed.words.contains("\xcf\x83\xce\xbf\xcf\x86"));
  EXPECT_EQ(mixed.grams.size(), 11u);  // 13 characters once the spaces are gone

  // An ill-formed byte counts as one replacement character, as in the repaired text.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"lone continuation byte", "ab\x80" "cd ef"},
      {"truncated sequence before ASCII", "ab\xe2\x82" "cd"},
      {"truncated sequence at the end", "abcd\xf0\x9f\x98"},
      {"overlong form", "x\xc0\xaf" "y"},
      {"encoded surrogate", "q\xed\xa0\x80q"},
  };
  // Each ill-formed input must give the same counts as its to_valid_utf8 repair, and similarity 1
  // with it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextFeatures raw = text_features(c.bytes);
    const TextFeatures repaired = text_features(support::to_valid_utf8(c.bytes));
    EXPECT_EQ(raw.words.size(), repaired.words.size());
    EXPECT_EQ(raw.grams.size(), repaired.grams.size());
    EXPECT_DOUBLE_EQ(dice_similarity(raw, repaired), 1.0);
  }
  // The cut counts replacement characters too: 11,999 letters and one bad byte fill it.
  EXPECT_EQ(text_features(std::string(11999, 'a') + "\xff" + "bcd").grams.size(), 2u);  // "aaa" and "aa\ufffd"
}

TEST(TextFeatures, SetsKeepEveryMemberThroughGrowthAndReuse) {
  PackedGramSet set;
  // Members are multiples of 2^21, with 0 among them. 5000 inserts make the set grow, and insert
  // reports true only for a new member.
  for (std::uint64_t i = 0; i < 5000; ++i) EXPECT_TRUE(set.insert(i << 21));
  for (std::uint64_t i = 0; i < 5000; ++i) EXPECT_FALSE(set.insert(i << 21));
  EXPECT_EQ(set.size(), 5000u);
  std::size_t visited = 0;
  // for_each visits 5000 members, each of them contained and a multiple of 2^21.
  set.for_each([&](std::uint64_t gram) { visited += set.contains(gram) && gram % (1u << 21) == 0 ? 1 : 0; });
  EXPECT_EQ(visited, 5000u);
  EXPECT_FALSE(set.contains(1));
  // A fresh set does not contain 0, while the set above does, so an empty set and one holding 0
  // answer differently.
  EXPECT_FALSE(PackedGramSet().contains(0));
  // After clear the size is 0 and 0 is no longer a member.
  set.clear(10);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.contains(0));

  // WordSet keeps the same rules for strings: new inserts return true and repeats false through
  // growth to 3000 members, and after clear, w17 can be inserted again.
  WordSet words;
  EXPECT_FALSE(words.contains("a"));
  for (int i = 0; i < 3000; ++i) EXPECT_TRUE(words.insert("w" + std::to_string(i)));
  EXPECT_FALSE(words.insert("w17"));
  EXPECT_EQ(words.size(), 3000u);
  EXPECT_TRUE(words.contains("w2999"));
  EXPECT_FALSE(words.contains("w3000"));
  words.clear(1);
  EXPECT_FALSE(words.contains("w17"));
  EXPECT_TRUE(words.insert("w17"));

  // A reused features object answers like a fresh one.
  TextFeatures reused = text_features(std::string(5000, 'q') + " long words here");
  // text_features_into must drop everything from before: the result matches a fresh "hello world"
  // and has its 8 trigrams.
  text_features_into("Hello  World", reused);
  EXPECT_DOUBLE_EQ(dice_similarity(reused, text_features("hello world")), 1.0);
  EXPECT_EQ(reused.grams.size(), 8u);
}

TEST(TextFeatures, DiceSimilarity) {
  EXPECT_DOUBLE_EQ(dice_similarity(text_features(kSeedText), text_features(kTenthSimilar)), 0.1);
  EXPECT_DOUBLE_EQ(dice_similarity(text_features("x"), text_features(" X\t")), 1.0);
  EXPECT_DOUBLE_EQ(dice_similarity(text_features("same words"), text_features("same words")), 1.0);
  // Two empty texts give 0, not 1.
  EXPECT_DOUBLE_EQ(dice_similarity(text_features(""), text_features("")), 0.0);
  // A single-character text matches only the same short text, blanks and case aside, so "x"
  // against "xy" gives 0.
  EXPECT_DOUBLE_EQ(dice_similarity(text_features("x"), text_features("xy")), 0.0);

  // Counting common members while building gives the same value, with one reused object.
  const std::pair<std::string, std::string> pairs[] = {
      {kSeedText, kTenthSimilar},
      {"the plan the plan the plan", "plan the the plan"},
      {"x", " X\t"},
      {"", "anything"},
      {"Stra\xc3\x9f" "e caf\xc3\xa9", "STRASSE CAF\xc3\x89 caf\xc3\xa9"},
      {std::string(13'000, 'a') + " tail", std::string(12'500, 'a')},
      {"long words: internationalisation, responsibilities", "responsibilities of internationalisation"},
  };
  // dice_similarity_building takes the seed's features and the other text, fills `reused` with
  // that text's features and returns the similarity. Equality is exact, and the reused sizes must
  // match a fresh build every time.
  TextFeatures reused;
  for (const auto& [a, b] : pairs) {
    const TextFeatures seed = text_features(a);
    EXPECT_EQ(dice_similarity_building(seed, b, reused), dice_similarity(seed, text_features(b))) << a << " | " << b;
    EXPECT_EQ(reused.words.size(), text_features(b).words.size());
    EXPECT_EQ(reused.grams.size(), text_features(b).grams.size());
  }
}

TEST(TextFeatures, TheOnePassSimilarityIsTheSetsOwn) {
  // Both passes of the bound (ASCII text has one of its own) against the sets built whole, over
  // texts with capitals, digits, every ASCII blank, words longer than eight and sixteen bytes,
  // repeats, a cut past 12,000 characters and some characters outside ASCII.
  const char* words[] = {"plan", "Plan", "PLAN", "budget", "x", "q3", "a1b2", "internationalisation",
                         "responsibilities-of-the-team", "caf\xc3\xa9", "\xc4\xb0stanbul", "notes.", "ABCDEFGH", "abcdefgh"};
  // The last blank, a no-break space, is the only one outside ASCII.
  const char* blanks[] = {" ", "  ", "\t", "\n", "\r\n", "\v", "\f", "\xc2\xa0"};
  std::uint64_t state = 11;
  auto next = [&state] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  auto text = [&](std::size_t count, bool ascii) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      const char* word = words[next() % std::size(words)];
      // For ASCII texts, the index range leaves out that last blank.
      const char* blank = blanks[next() % (std::size(blanks) - (ascii ? 1 : 0))];
      // In ASCII texts, words starting with a byte at or above 0x80 become "plain". "café" starts
      // with an ASCII letter, hence its own replacement below.
      if (ascii && static_cast<unsigned char>(word[0]) >= 0x80) word = "plain";
      if (ascii && std::string_view(word) == "caf\xc3\xa9") word = "cafe";
      out += std::string(i ? blank : "") + word;
    }
    return out;
  };
  // The seeds are short and long ASCII texts, a mixed text, one with repeats in several cases, and
  // one just under the 12,000-character cut.
  const std::string seeds[] = {text(6, true), text(300, true), text(40, false), "Plan plan BUDGET q3",
                               std::string(11'990, 'a') + " plan"};
  for (const std::string& seed_text : seeds) {
    const TextFeatures seed = text_features(seed_text);
    SimilarityBound bound(seed);
    // The fixed candidates cover empty and short texts, case repeats, texts past the cut, the seed
    // doubled and ill-formed bytes.
    std::vector<std::string> candidates = {"", "pl", "plan", "PLAN  plan\tPlan", std::string(12'010, 'A') + "plan",
                                           std::string(11'999, 'b') + "\xc3\xa9", seed_text + seed_text,
                                           "plan\xe2\x82 cd", "ab\x80" "cd Plan", "Plan \xc4\xb0 x\xf0\x9f\x98"};
    for (int i = 0; i < 300; ++i) candidates.push_back(text(1 + next() % 60, i % 3 != 0));
    for (const std::string& candidate : candidates) {
      SCOPED_TRACE(seed_text.substr(0, 40) + " | " + candidate.substr(0, 60));
      const TextFeatures features = text_features(candidate);
      const double similarity = dice_similarity(seed, features);
      // exact takes the candidate and its feature count (words plus trigrams), and of gives an
      // upper bound from the text alone. Both give nothing exactly when the candidate is a short
      // text.
      const auto exact = bound.exact(candidate, features.words.size() + features.grams.size());
      const auto upper = bound.of(candidate);
      ASSERT_EQ(exact.has_value(), !features.short_text);
      ASSERT_EQ(upper.has_value(), !features.short_text);
      if (!exact) continue;
      // exact must equal the set similarity bit for bit, and the bound must not fall below it.
      EXPECT_EQ(*exact, similarity);
      EXPECT_GE(*upper, similarity);
    }
  }
}

TEST(SourceComparison, SameTextIgnoringCase) {
  using O = std::optional<std::string>;
  struct Row {
    O a, b;
    bool same;
  };
  // The match ignores ASCII case and outer white space only: "Straße" and "STRASSE" differ, as do
  // non-ASCII letters in another case. Empty, blank and missing values do not match, not even each
  // other.
  const Row rows[] = {
      {"Inbox", " inbox\n", true}, {"Straße", "STRASSE", false}, {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},
      {"", "", false},             {" ", " ", false},             {std::nullopt, std::nullopt, false},
      {"a", std::nullopt, false},  {"ab", "abc", false},
  };
  for (const Row& r : rows) EXPECT_EQ(same_text_ignoring_case(r.a, r.b), r.same) << r.a.value_or("<none>") << "|" << r.b.value_or("<none>");
}

TEST(SourceComparison, UrlHost) {
  using O = std::optional<std::string>;
  // The host comes back lower-cased, without user, port, path, query or fragment. A percent-escape
  // in it is decoded, IPv6 brackets stay, and a scheme without slashes still works. None is
  // returned for no host (mailto, file with an empty host, no scheme, a bare scheme), a space in
  // the host, or a port above 65535.
  const std::pair<O, O> rows[] = {
      {"https://Example.COM/path", "example.com"},
      {" https://user:pw@example.com:8080/x?q#f ", "example.com"},
      {"https:example.com/x", "example.com"},
      {"HTTP://%45xample.com", "example.com"},
      {"http://[::1]:80/", "[::1]"},
      {"https://a.example.com", "a.example.com"},
      {"ssh://Git@Host.Example:22/repo", "host.example"},
      {"mailto:someone@example.com", std::nullopt},
      {"example.com/path", std::nullopt},
      {"not a url", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com:99999/", std::nullopt},
      {"https://", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [url, host] : rows) EXPECT_EQ(url_host(url), host) << url.value_or("<none>");
}

}  // namespace
}  // namespace tallowby::library
