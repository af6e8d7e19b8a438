// Search through the router: matching rules of the full-text index, syntax errors, the limit.
#include <gtest/gtest.h>

#include "library/store.h"
#include "unit/test_app.h"

namespace tallowby::library {
namespace {

using support::Json;
using testing::TestApp;

// Saves each text as its own clip, one second apart.
void save_clips(TestApp& t, std::initializer_list<std::string> texts) {
  for (const auto& text : texts) {
    t.platform.system.set_unix_seconds(t.platform.system.unix_seconds() + 1);
    t.platform.clipboard.set_text(text);  // copied, so the clip has the copy's context
    ASSERT_FALSE(t.invoke("save_clipboard_text", Json{{"text", text}}).value().is_null()) << text;
  }
}

std::vector<std::string> contents(const support::OrderedJson& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["content"].get<std::string>());
  return out;
}

TEST(Search, MatchesWordsAsTheIndexDoes) {
  TestApp t;
  save_clips(t, {"alpha beta gamma", "ALPHA only here", "beta then alpha", "un café noir", "alphabet soup",
                 "beta alone"});
  struct Row {
    const char* query;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"Alpha", {"alpha beta gamma", "ALPHA only here", "beta then alpha"}},
      {"alpha beta", {"alpha beta gamma", "beta then alpha"}},
      {"\"alpha beta\"", {"alpha beta gamma"}},
      {"cafe", {"un café noir"}},
      {"alph*", {"alpha beta gamma", "ALPHA only here", "beta then alpha", "alphabet soup"}},
      {"beta NOT alpha", {"beta alone"}},
      {"soup OR noir", {"un café noir", "alphabet soup"}},
      {"missing", {}},
      // Queries the full-text syntax rejects answer an empty list, not an error.
      {"don't", {}},
      {"e-mail", {}},
      {"a.b", {}},
      {"\"unbalanced", {}},
      {"user@host", {}},
      {"key:value", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    auto found = t.invoke("search", Json{{"query", row.query}});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(contents(found.value()), row.expected);
  }
}

TEST(Search, EntriesCarryTheRowAndTheMatchingChunk) {
  TestApp t;
  t.platform.system.set_unix_seconds(500);
  save_clips(t, {"needle in a clip"});
  // An indexed document with two chunks, only the second matching.
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("INSERT INTO files (path, content, mtime) VALUES ('/docs/a.txt', 'whole text', 7)").ok());
  ASSERT_TRUE(db->exec("INSERT INTO chunks (file_id, chunk_index, content, position) SELECT id, 0, 'first part', "
                       "'chunk_0' FROM files WHERE path = '/docs/a.txt'").ok());
  ASSERT_TRUE(db->exec("INSERT INTO chunks (file_id, chunk_index, content, position) SELECT id, 1, 'a needle part', "
                       "'chunk_1' FROM files WHERE path = '/docs/a.txt'").ok());
  ASSERT_TRUE(db->exec("INSERT INTO chunks_fts (rowid, content) SELECT id, content FROM chunks WHERE file_id = "
                       "(SELECT id FROM files WHERE path = '/docs/a.txt')").ok());

  auto found = t.invoke("search", Json{{"query", "needle"}}).value();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["path"], "clipboard://501");
  EXPECT_EQ(found[0]["clipboard_formats"], "[\"CF_UNICODETEXT\"]");
  EXPECT_EQ(found[1]["path"], "/docs/a.txt");
  EXPECT_EQ(found[1]["content"], "a needle part");
  EXPECT_EQ(found[1]["mtime"], 7);
  EXPECT_EQ(found[1]["ocr_status"], "not_applicable");
  EXPECT_TRUE(found[1]["source_app"].is_null());
}

TEST(Search, AnswersTheTenEarliestChunks) {
  TestApp t;
  for (int i = 0; i < 25; ++i) save_clips(t, {"common word number " + std::to_string(i)});
  // A chunk whose clip row is gone drops out without using a place.
  ASSERT_TRUE(t.invoke("delete_clip", Json{{"path", "clipboard://1700000002"}}).ok());
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db->exec("DELETE FROM files WHERE path = 'clipboard://1700000001'").ok());

  auto found = contents(t.invoke("search", Json{{"query", "common"}}).value());
  std::vector<std::string> expected;
  for (int i = 2; i < 12; ++i) expected.push_back("common word number " + std::to_string(i));
  EXPECT_EQ(found, expected);
}

TEST(Search, MissingQueryIsAnArgumentError) {
  TestApp t;
  auto reply = t.invoke("search", Json::object());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "invalid args `query` for command `search`: command search missing required key query");
}

}  // namespace
}  // namespace tallowby::library
