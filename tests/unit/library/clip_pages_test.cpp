// get_all_files in pages: the clips newest first, walked with the position each page hands on,
// give exactly the page's own sort of the whole list; a list of paths gives just their rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "library/store/store.h"
#include "test_app.h"

namespace tallowby::library {
namespace {

using support::Json;
using testing::TestApp;

bool clip_path(const std::string& path) {
  return path.starts_with("clipboard://") || path.starts_with("clipboard-image://");
}

// The page's reading of the whole list: clip paths only, newest first, ties in the list's order.
std::vector<Json> page_order(const Json& whole) {
  std::vector<Json> clips;
  for (const Json& entry : whole) {
    if (clip_path(entry["path"].get<std::string>())) clips.push_back(entry);
  }
  std::stable_sort(clips.begin(), clips.end(),
                   [](const Json& a, const Json& b) { return a["mtime"].get<std::int64_t>() > b["mtime"].get<std::int64_t>(); });
  return clips;
}

// Ties of time, a screenshot among text clips, a document, an upper-case scheme the page does not
// count as a clip, and rows the list skips (no content, a real time).
void fill(TestApp& t) {
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("INSERT INTO files (path, content, mtime) VALUES "
                       "('clipboard://50', 'e', 50), ('clipboard://40', 'd', 40), ('clipboard-image://40-ab', 'i', 40), "
                       "('clipboard://41', 'tie', 40), ('/docs/a.txt', 'doc', 45), ('CLIPBOARD://60', 'up', 60), "
                       "('clipboard://30', NULL, 30), ('clipboard://35', 'real', 3.5), ('clipboard://20', 'b', 20), "
                       "('clipboard://10', 'a', 10), ('clipboard://11', 'a2', 10)")
                  .ok());
}

// Every page of `limit` entries until `next` is null.
std::vector<Json> walk(TestApp& t, std::int64_t limit, std::int64_t* total = nullptr) {
  std::vector<Json> got;
  Json args = {{"limit", limit}};
  for (int pages = 0; pages < 100; ++pages) {
    Json answer = t.invoke("get_all_files", args).value();
    EXPECT_LE(answer["items"].size(), static_cast<std::size_t>(limit));
    if (total) *total = answer["total"].get<std::int64_t>();
    for (const Json& entry : answer["items"]) got.push_back(entry);
    if (answer["next"].is_null()) return got;
    args["after_mtime"] = answer["next"]["mtime"];
    args["after_path"] = answer["next"]["path"];
  }
  ADD_FAILURE() << "pages never ended";
  return got;
}

TEST(ClipPages, PagesOfAnySizeJoinToThePagesOwnSortOfTheWholeList) {
  TestApp t;
  fill(t);
  const std::vector<Json> expected = page_order(t.invoke("get_all_files").value());
  ASSERT_EQ(expected.size(), 7u);
  for (std::int64_t limit : {1, 2, 3, 7, 200}) {
    std::int64_t total = -1;
    EXPECT_EQ(walk(t, limit, &total), expected) << "limit " << limit;
    // The two unreadable clip rows are stored clips as well.
    EXPECT_EQ(total, 9) << "limit " << limit;
  }
}

TEST(ClipPages, ACaptureBetweenPagesNeitherRepeatsNorSkipsAnEntry) {
  TestApp t;
  fill(t);
  Json first = t.invoke("get_all_files", {{"limit", 3}}).value();
  ASSERT_FALSE(first["next"].is_null());
  {
    auto db = init_db(t.platform.system);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("INSERT INTO files (path, content, mtime) VALUES ('clipboard://70', 'new', 70)").ok());
  }
  Json rest = t.invoke("get_all_files", {{"limit", 100}, {"after_mtime", first["next"]["mtime"]},
                                         {"after_path", first["next"]["path"]}})
                  .value();
  std::vector<Json> joined(first["items"].begin(), first["items"].end());
  joined.insert(joined.end(), rest["items"].begin(), rest["items"].end());
  std::vector<Json> expected = page_order(t.invoke("get_all_files").value());
  // The new clip is the newest, which the page puts first itself.
  ASSERT_EQ(expected.front()["path"], "clipboard://70");
  expected.erase(expected.begin());
  EXPECT_EQ(joined, expected);
  EXPECT_TRUE(rest["next"].is_null());
}

TEST(ClipPages, PathsGiveTheirRowsOnceInTheWholeListsOrder) {
  TestApp t;
  fill(t);
  const Json whole = t.invoke("get_all_files").value();
  const std::vector<std::string> asked = {"clipboard://20", "/docs/a.txt", "clipboard://missing", "clipboard://30",
                                          "clipboard-image://40-ab", "clipboard://20"};
  std::vector<Json> expected;
  for (const Json& entry : whole) {
    if (std::find(asked.begin(), asked.end(), entry["path"].get<std::string>()) != asked.end()) expected.push_back(entry);
  }
  ASSERT_EQ(expected.size(), 3u);
  const Json got = t.invoke("get_all_files", {{"paths", asked}}).value();
  EXPECT_EQ(std::vector<Json>(got.begin(), got.end()), expected);
  EXPECT_EQ(t.invoke("get_all_files", {{"paths", Json::array()}}).value(), Json::array());
}

TEST(ClipPages, IllFormedPagingArgumentsAreRefused) {
  TestApp t;
  fill(t);
  const Json cases[] = {
      {{"limit", 0}},
      {{"limit", -3}},
      {{"limit", "200"}},
      {{"after_mtime", 5}, {"after_path", "clipboard://5"}},
      {{"limit", 5}, {"after_mtime", 5}},
      {{"limit", 5}, {"after_path", "clipboard://5"}},
      {{"paths", "clipboard://5"}},
      {{"paths", {1, 2}}},
  };
  for (const Json& args : cases) EXPECT_FALSE(t.invoke("get_all_files", args).ok()) << args.dump();
}

}  // namespace
}  // namespace tallowby::library
