// Collecting clip items from a small library database: scopes, favourites, trimming, screenshots.
#include <gtest/gtest.h>

#include "library/store/store.h"
#include "support/json.h"
#include "test_app.h"

namespace tallowby::ai_access {
namespace {

using support::Json;

// Each test gets a fresh TestApp; SetUp creates its library database and fills it with eight rows.
class ClipItems : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = library::init_db(app.platform.system);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("INSERT INTO files (id, path, content, mtime, clip_type, ocr_status) VALUES "
                         "(1, 'clipboard://100', '  old text  ', 100, NULL, NULL), "
                         "(2, 'clipboard://200', 'favourite text', 200, 'text', 'not_applicable'), "
                         "(3, 'clipboard://300', ' \t\n ', 300, 'text', 'not_applicable'), "
                         "(4, 'clipboard-image://400-ab', ' read text ', 400, 'image', 'ok'), "
                         "(5, 'clipboard-image://500-cd', 'unread', 500, 'image', 'failed'), "
                         "(6, 'clipboard://600', 'shot by type', 600, 'image', 'empty'), "
                         "(7, '/docs/a.txt', 'a document', 700, 'text', 'not_applicable'), "
                         "(8, 'clipboard-image://800-ef', '   ', 800, 'image', 'ok')")
                    .ok());
  }

  // The local ids of the answer, in order.
  std::vector<std::string> ids(const Json& args) {
    // On failure the error JSON is recorded in the expectation, and an empty list is returned so
    // the caller's comparison still runs.
    auto reply = app.invoke("get_ai_access_clip_items", args);
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : support::dump_compact(reply.error()));
    std::vector<std::string> out;
    if (!reply.ok()) return out;
    // Answer order is kept, because the scope tests check newest-first ordering.
    for (const auto& item : *reply) out.push_back(item["local_item_id"]);
    return out;
  }

  testing::TestApp app;
};

TEST_F(ClipItems, ScopesChooseTheRowsNewestFirst) {
  const Json favourites = Json::array({" clipboard://200\t", "", "   "});
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> ids;
  };
  // Answers run newest first by mtime. otherSince is inclusive: 100 keeps row 1 (mtime 100), and
  // 101 drops it. With favourites excluded and included as other, row 2 still stays out. With an
  // empty favourite list, row 2 counts as an other clip.
  const std::vector<Case> cases = {
      {"both off",
       {{"favoritePaths", favourites}, {"includeFavorites", false}, {"includeOther", false}},
       {}},
      {"everything",
       {{"favoritePaths", favourites}, {"includeFavorites", true}, {"includeOther", true}, {"otherSince", nullptr}},
       {"screenshot_ocr_clip_4", "clipboard_clip_2", "clipboard_clip_1"}},
      {"favourites only",
       {{"favoritePaths", favourites}, {"includeFavorites", true}, {"includeOther", false}},
       {"clipboard_clip_2"}},
      {"other clips leave favourites out",
       {{"favoritePaths", favourites}, {"includeFavorites", false}, {"includeOther", true}, {"otherSince", 150}},
       {"screenshot_ocr_clip_4"}},
      {"since equals mtime",
       {{"favoritePaths", Json::array()}, {"includeFavorites", false}, {"includeOther", true}, {"otherSince", 100}},
       {"screenshot_ocr_clip_4", "clipboard_clip_2", "clipboard_clip_1"}},
      {"one second later",
       {{"favoritePaths", Json::array()}, {"includeFavorites", false}, {"includeOther", true}, {"otherSince", 101}},
       {"screenshot_ocr_clip_4", "clipboard_clip_2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.args), c.ids) << c.name;
}

TEST_F(ClipItems, ItemsCarryTheirRecordInDeclaredOrder) {
  // otherSince is left out here, and all three rows come back as they do with a null value.
  auto reply = app.invoke("get_ai_access_clip_items", {{"favoritePaths", Json::array({"clipboard://200"})},
                                                       {"includeFavorites", true},
                                                       {"includeOther", true}});
  ASSERT_TRUE(reply.ok());
  ASSERT_EQ(reply->size(), 3u);
  // The full record of row 4 in declared key order: content trimmed to "read text",
  // local_created_at equal to the mtime of 400, and sync_reason "other" for a non-favourite.
  EXPECT_EQ(support::dump_compact((*reply)[0]),
            R"({"local_item_id":"screenshot_ocr_clip_4","item_type":"clip","title":"Screenshot OCR clip",)"
            R"("content":"read text","source_label":"Screenshot OCR","local_created_at":400,"mtime":400,)"
            R"("is_favorite":false,"sync_reason":"other","archived":false})");
  EXPECT_EQ((*reply)[1]["sync_reason"], "favorite");
  EXPECT_EQ((*reply)[1]["is_favorite"], true);
  // Row 1's padded content comes back trimmed, and its NULL clip type still gives the plain
  // clipboard title.
  EXPECT_EQ((*reply)[2]["content"], "old text");
  EXPECT_EQ((*reply)[2]["title"], "Clipboard clip");
}

TEST_F(ClipItems, AnUnreadableRowFailsTheWholeCollection) {
  auto db = library::open_db(app.platform.system);
  // A row with NULL content cannot be turned into an item. Instead of being skipped, it fails the
  // whole command with one fixed message.
  ASSERT_TRUE(db->exec("INSERT INTO files (id, path, content, mtime) VALUES (9, 'clipboard://900', NULL, 900)").ok());
  auto reply = app.invoke("get_ai_access_clip_items",
                          {{"favoritePaths", Json::array()}, {"includeFavorites", true}, {"includeOther", true}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Could not collect eligible clips. Sync was not started.");
}

// Without init_db there is no files table, and the command must fail rather than create one.
TEST(ClipItemsWithoutLibrary, NoFilesTableFailsAndCreatesNothing) {
  testing::TestApp app;
  auto reply = app.invoke("get_ai_access_clip_items",
                          {{"favoritePaths", Json::array()}, {"includeFavorites", true}, {"includeOther", true}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Could not collect eligible clips. Sync was not started.");
  auto db = library::open_db(app.platform.system);
  ASSERT_TRUE(db.ok());
  // Opening the database afterwards shows that sqlite_master still has no files table.
  auto stmt = db->prepare("SELECT count(*) FROM sqlite_master WHERE name = 'files'");
  ASSERT_TRUE(stmt.ok());
  ASSERT_EQ(stmt->step(), support::sqlite::Step::row);
  EXPECT_EQ(stmt->column_int64(0), 0);
}

TEST(ClipItemsArguments, IncludeOtherIsRequired) {
  testing::TestApp app;
  // includeOther has no default, unlike otherSince, and the error text names the missing key and
  // the command.
  auto reply = app.invoke("get_ai_access_clip_items", {{"favoritePaths", Json::array()}, {"includeFavorites", true}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "invalid args `includeOther` for command `get_ai_access_clip_items`: command "
                           "get_ai_access_clip_items missing required key includeOther");
}

}  // namespace
}  // namespace tallowby::ai_access
