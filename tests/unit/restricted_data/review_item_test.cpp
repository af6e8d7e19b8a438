// The back end's review of one clip against the cases the main page's rules answer, and the scan
// command over a small library: only review items, in pages, as the page's scan puts them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "library/store/store.h"
#include "restricted_data/review_item.h"
#include "support/json.h"
#include "support/text.h"
#include "unit/test_app.h"

namespace tallowby::restricted_data {
namespace {

using support::Json;

// Reads a named fixture from the TALLOWBY_FIXTURES folder and throws when it does not parse, so a
// broken fixture fails the test instead of being skipped.
Json fixture(const std::string& name) {
  std::ifstream file(std::string(TALLOWBY_FIXTURES) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  auto parsed = support::parse_json(text.str());
  if (!parsed) throw std::runtime_error(name + " does not parse");
  return *parsed;
}

// Builds the item in the page's camelCase shape; no finding becomes JSON null, which is what the
// fixture stores for texts that give no item.
Json item_json(const std::optional<ReviewFinding>& found) {
  if (!found) return nullptr;
  return Json{{"category", found->category},
              {"reason", found->reason},
              {"displayLine", found->display_line},
              {"maskedLine", found->masked_line}};
}

TEST(ReviewItem, AnswersEverySharedCaseAsThePageDoes) {
  const Json cases = fixture("review_cases.json")["cases"];
  // Guards against a truncated fixture, which would let the loop pass with nothing checked.
  ASSERT_GT(cases.size(), 40u);
  for (const Json& c : cases) {
    const std::string content = c["content"].get<std::string>();
    // Comparing whole JSON objects checks category, reason and both display lines together.
    EXPECT_EQ(item_json(review_clip_text(content)), c["item"]) << c["name"].get<std::string>();
  }
}

// Every restricted case the page and the back end share is restricted data in the review too,
// unless only blanks around it made it so.
TEST(ReviewItem, RestrictedCasesAreHiddenWhole) {
  const Json cases = fixture("restricted_cases.json")["cases"];
  for (const Json& c : cases) {
    const std::string text = c["text"].get<std::string>();
    // Skipped: texts with no restricted kind, and texts whose surrounding blanks are part of what
    // made them restricted, since trimming changes them.
    if (c["kind"].is_null() || support::trim_white_space(text) != text) continue;
    const auto found = review_clip_text(text);
    ASSERT_TRUE(found) << c["name"].get<std::string>();
    // rfind with start 0 tests for a prefix: it returns 0 only when the reason begins with the
    // given words.
    EXPECT_EQ(found->reason.rfind("Restricted data: ", 0), 0u) << c["name"].get<std::string>();
    EXPECT_EQ(found->masked_line, "[content hidden]");
  }
}

TEST(SensitiveScan, PagesAnswerOnlyReviewItemsInPathOrder) {
  testing::TestApp t;
  struct Row {
    std::string path;
    std::string content;
    std::int64_t mtime;
  };
  const std::vector<Row> rows = {
      {"clipboard://5", "Ab3dEf7hJk9mNp2Q", 50},
      {"clipboard://1", "plain words here", 10},
      {"/docs/notes.txt", "Ab3dEf7hJk9mNp2Q", 1},  // a document, never a clip
      {"clipboard://3", "notes\ndb_password = abcdefghijkl", 30},
      {"clipboard-image://2-ab", "482913", 20},
      {"clipboard://4", "just an ordinary sentence", 40},
      {"clipboard://6", "bad\xFF" "Ab3dEf7h", 60},
  };
  {
    // The database is opened in its own block so it is closed before the commands read the same
    // data.
    auto db = library::init_db(t.platform.system);
    ASSERT_TRUE(db) << db.error();
    for (const Row& r : rows) {
      auto insert = db->prepare("INSERT INTO files (path, content, mtime) VALUES (?1, ?2, ?3)");
      ASSERT_TRUE(insert) << insert.error();
      insert->bind(1, std::string_view(r.path)).bind(2, std::string_view(r.content)).bind(3, r.mtime);
      ASSERT_TRUE(insert->run()) << r.path;
    }
  }
  std::vector<Json> items;
  std::vector<std::int64_t> scanned;
  // A limit of 2 splits the six clips across several pages, so the paging is exercised.
  Json args = Json{{"limit", 2}};
  // Bounds the loop at ten pages, so a next cursor that never becomes null fails the test instead
  // of hanging it.
  for (int guard = 0; guard < 10; ++guard) {
    const CommandReply reply = t.invoke("scan_sensitive_clips", args);
    ASSERT_TRUE(reply.ok()) << reply.error().dump();
    // The reply is dumped and parsed again so that comparisons run on plain Json values.
    const Json page = Json::parse(reply.value().dump());
    // Counted once, by the first page.
    EXPECT_EQ(page["total"], scanned.empty() ? Json(6) : Json(nullptr));
    scanned.push_back(page["scanned"].get<std::int64_t>());
    for (const Json& item : page["items"]) items.push_back(item);
    if (page["next"].is_null()) break;
    // Each later page starts after the cursor the previous page returned, with the same limit.
    args = Json{{"after", page["next"]}, {"limit", 2}};
  }
  // Each of the three full pages scanned 2 clips, and the last page scanned none but ends the run
  // by returning a null next.
  EXPECT_EQ(scanned, (std::vector<std::int64_t>{2, 2, 2, 0}));
  std::vector<std::string> paths;
  for (const Json& item : items) paths.push_back(item["path"].get<std::string>());
  EXPECT_EQ(paths, (std::vector<std::string>{"clipboard-image://2-ab", "clipboard://3", "clipboard://5", "clipboard://6"}));
  // Checked before items[1] and items[3] are indexed below.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1], (Json{{"path", "clipboard://3"},
                            {"mtime", 30},
                            {"category", "large-secret-text"},
                            {"reason", "Secret-like assignment line"},
                            {"displayLine", "db_password = abcdefghijkl"},
                            {"maskedLine", "db_password = ab******kl"}}));
  EXPECT_EQ(items[0]["reason"], "OTP-like numeric code");
  EXPECT_EQ(items[3]["category"], "short-one-line") << "the bad byte reads as a replacement character, a blank-free word";

  const CommandReply bad = t.invoke("scan_sensitive_clips", Json{{"limit", 0}});
  // A limit of zero is refused, not answered with an empty page.
  EXPECT_FALSE(bad.ok());
}

// The shared cases stored as clips among ordinary ones and scanned as the view scans them, in
// pages cut into runs read on threads of their own: each case's clip answers its item, and only
// those with one.
TEST(SensitiveScan, SharedCasesThroughTheScanAnswerTheirItems) {
  testing::TestApp t;
  const Json cases = fixture("review_cases.json")["cases"];
  std::map<std::string, Json> expected;
  {
    auto db = library::init_db(t.platform.system);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("BEGIN"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Padded, so that path order is case order.
      const std::string number = std::to_string(1000 + i);
      const std::string path = "clipboard://" + number;
      auto insert = db->prepare("INSERT INTO files (path, content, mtime) VALUES (?1, ?2, ?3)");
      ASSERT_TRUE(insert) << insert.error();
      const std::string content = cases[i]["content"].get<std::string>();
      insert->bind(1, std::string_view(path)).bind(2, std::string_view(content)).bind(3, static_cast<std::int64_t>(i));
      ASSERT_TRUE(insert->run()) << path;
      // Ordinary clips between the cases, so that a page holds runs enough for several threads.
      for (int k = 1; k <= 29; ++k) {
        const std::string filler_path = path + "-" + std::to_string(k);
        const std::string filler = "an ordinary sentence number " + std::to_string(k);
        auto more = db->prepare("INSERT INTO files (path, content, mtime) VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(more) << more.error();
        more->bind(1, std::string_view(filler_path)).bind(2, std::string_view(filler)).bind(3, std::int64_t{0});
        ASSERT_TRUE(more->run()) << filler_path;
      }
      // Only cases that produce an item are expected, with the path and mtime the scan adds to
      // each item.
      if (!cases[i]["item"].is_null()) {
        Json item = cases[i]["item"];
        item["path"] = path;
        item["mtime"] = static_cast<std::int64_t>(i);
        expected[path] = item;
      }
    }
    ASSERT_TRUE(db->exec("COMMIT"));
  }
  // Makes sure enough cases produce items for the comparison to mean something.
  ASSERT_GT(expected.size(), 20u);
  // The same library is scanned with 1, 3 and 8 processors, and each count must give the same
  // items.
  for (const unsigned processors : {1u, 3u, 8u}) {
    t.platform.system.set_parallelism(processors);
    std::map<std::string, Json> found;
    std::vector<std::string> order;
    std::int64_t scanned = 0;
    // A limit of 1100 does not divide the 30 rows per case evenly, so page edges fall inside case
    // runs.
    Json args = Json{{"limit", 1100}};
    for (int guard = 0; guard < 100; ++guard) {
      const CommandReply reply = t.invoke("scan_sensitive_clips", args);
      ASSERT_TRUE(reply.ok()) << reply.error().dump();
      const Json page = Json::parse(reply.value().dump());
      scanned += page["scanned"].get<std::int64_t>();
      for (const Json& item : page["items"]) {
        order.push_back(item["path"].get<std::string>());
        found[order.back()] = item;
      }
      if (page["next"].is_null()) break;
      args = Json{{"after", page["next"]}, {"limit", 1100}};
    }
    // Every stored row is scanned exactly once: one case plus 29 fillers each.
    EXPECT_EQ(scanned, static_cast<std::int64_t>(cases.size() * 30)) << processors << " processors";
    // Items arrive in path order whatever the thread count, so runs reviewed on different threads
    // are joined back in order.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << processors << " processors";
    // Equal sizes mean no path came back twice.
    EXPECT_EQ(order.size(), found.size()) << processors << " processors";
    for (const auto& [path, item] : expected) EXPECT_EQ(found[path], item) << path << ", " << processors << " processors";
    // Together with the loop above, this means the scan returned exactly the expected items and no
    // others.
    EXPECT_EQ(found.size(), expected.size()) << processors << " processors";
  }
}

// A page is reviewed on several threads, or on fewer when some cannot start: the answer is the same.
TEST(SensitiveScan, ThreadsShareAPageWithoutChangingTheAnswer) {
  testing::TestApp t;
  {
    auto db = library::init_db(t.platform.system);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("BEGIN"));
    for (int i = 0; i < 1500; ++i) {
      auto insert = db->prepare("INSERT INTO files (path, content, mtime) VALUES (?1, ?2, ?3)");
      ASSERT_TRUE(insert) << insert.error();
      const std::string path = "clipboard://" + std::to_string(1000 + i);
      // Every third clip, those with i divisible by 3, holds a password assignment, so the 1500
      // clips give 500 items.
      const std::string content = i % 3 == 0 ? "note\npassword_" + std::to_string(i) + " = value" + std::to_string(i * 7)
                                             : "an ordinary sentence number " + std::to_string(i);
      insert->bind(1, std::string_view(path)).bind(2, std::string_view(content)).bind(3, std::int64_t{i});
      ASSERT_TRUE(insert->run());
    }
    ASSERT_TRUE(db->exec("COMMIT"));
  }
  // Large enough for a page to be cut into runs of its own.
  const Json args = Json{{"limit", 1500}};
  t.platform.system.set_parallelism(1);
  auto one = t.invoke("scan_sensitive_clips", args);
  ASSERT_TRUE(one.ok()) << one.error().dump();
  // take_json_text gives the exact reply text, so later runs must match key order and formatting
  // too, not just the values.
  const std::string expected = one.take_json_text();
  EXPECT_EQ(Json::parse(expected)["items"].size(), 500u);
  // Pairs a processor count with a thread-start limit (none, one, zero), so the scan must give the
  // same text when fewer threads start than it asks for.
  const std::pair<unsigned, std::optional<unsigned>> rows[] = {{4, std::nullopt}, {8, 1}, {4, 0}};
  for (const auto& [processors, starts] : rows) {
    t.platform.system.set_parallelism(processors);
    t.platform.system.limit_thread_starts(starts);
    auto reply = t.invoke("scan_sensitive_clips", args);
    ASSERT_TRUE(reply.ok()) << reply.error().dump();
    EXPECT_EQ(reply.take_json_text(), expected) << processors << " processors";
  }
}

}  // namespace
}  // namespace tallowby::restricted_data
