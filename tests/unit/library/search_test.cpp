// Search through the router: matching rules of the full-text index, queries it rejects, newest
// first with continuation, the cap on terms.
#include <gtest/gtest.h>

#include <functional>

#include "full_text_rows.h"
#include "library/store/full_text_index.h"
#include "library/search/search.h"
#include "library/store/store.h"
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

// The chunks the index itself answers for an expression, newest first: what an accepted query
// must keep answering.
std::vector<std::string> raw_match(TestApp& t, const std::string& expression) {
  auto db = init_db(t.platform.system);
  auto stmt = db->prepare(
      "SELECT c.content FROM " + testing_rows::matching_chunk_ids() + " m JOIN chunks c ON c.id = m.id ORDER BY m.id DESC");
  stmt->bind(1, expression);
  std::vector<std::string> out;
  while (stmt->step() == sqlite::Step::row) out.push_back(stmt->column_text(0));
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
  // Newest first: the clips were saved in the order above.
  const Row rows[] = {
      {"Alpha", {"beta then alpha", "ALPHA only here", "alpha beta gamma"}},
      {"alpha beta", {"beta then alpha", "alpha beta gamma"}},
      {"\"alpha beta\"", {"alpha beta gamma"}},
      {"cafe", {"un café noir"}},
      {"alph*", {"alphabet soup", "beta then alpha", "ALPHA only here", "alpha beta gamma"}},
      {"beta NOT alpha", {"beta alone"}},
      {"soup OR noir", {"alphabet soup", "un café noir"}},
      {"missing", {}},
      {"\"unbalanced", {}},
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
  // The document's chunks were stored last, so they come first.
  EXPECT_EQ(found[0]["path"], "/docs/a.txt");
  EXPECT_EQ(found[0]["content"], "a needle part");
  EXPECT_EQ(found[0]["mtime"], 7);
  EXPECT_EQ(found[0]["ocr_status"], "not_applicable");
  EXPECT_TRUE(found[0]["source_app"].is_null());
  EXPECT_EQ(found[1]["path"], "clipboard://501");
  EXPECT_EQ(found[1]["clipboard_formats"], "[\"CF_UNICODETEXT\"]");
}

TEST(Search, AnswersTheNewestChunksAPageAtATime) {
  TestApp t;
  for (int i = 0; i < 25; ++i) save_clips(t, {"common word number " + std::to_string(i)});
  // A chunk whose clip row is gone drops out without using a place.
  ASSERT_TRUE(t.invoke("delete_clip", Json{{"path", "clipboard://1700000020"}}).ok());
  auto db = init_db(t.platform.system);
  ASSERT_TRUE(db->exec("DELETE FROM files WHERE path = 'clipboard://1700000021'").ok());

  std::vector<std::string> expected;
  for (int i = 24; i >= 0; --i) {
    if (i != 19 && i != 20) expected.push_back("common word number " + std::to_string(i));
  }
  // Pages of ten, each continuing from the `next` of the one before, until `next` is null.
  std::vector<std::string> seen;
  std::vector<std::size_t> sizes;
  Json after = nullptr;
  for (int page = 0; page < 5; ++page) {
    auto answer = t.invoke("search", Json{{"query", "common"}, {"after", after}});
    ASSERT_TRUE(answer.ok());
    auto items = contents(answer.value()["items"]);
    sizes.push_back(items.size());
    seen.insert(seen.end(), items.begin(), items.end());
    after = answer.value()["next"];
    if (after.is_null()) break;
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 3}));

  // Without `after` the answer is the first page's list, as before.
  auto plain = contents(t.invoke("search", Json{{"query", "common"}}).value());
  EXPECT_EQ(plain, std::vector<std::string>(expected.begin(), expected.begin() + 10));
  // Exactly ten matches: one page and no position to continue from.
  // (1 and 10 to 18: the clip of 19 is gone.)
  auto last_ten = t.invoke("search", Json{{"query", "1*"}, {"after", nullptr}});
  EXPECT_EQ(last_ten.value()["items"].size(), 10u);
  EXPECT_TRUE(last_ten.value()["next"].is_null());
}

// Every page of a search, each continuing from the `next` of the one before.
std::vector<Json> all_pages(TestApp& t, const std::string& query) {
  std::vector<Json> pages;
  Json after = nullptr;
  for (int page = 0; page < 10; ++page) {
    auto answer = t.invoke("search", Json{{"query", query}, {"after", after}});
    EXPECT_TRUE(answer.ok()) << query;
    if (!answer.ok()) break;
    pages.push_back(answer.value());
    after = answer.value()["next"];
    if (after.is_null()) break;
  }
  return pages;
}

std::int64_t rows_in(sqlite::Database& db, std::string_view table) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM " + std::string(table)).value();
  EXPECT_EQ(stmt.step(), sqlite::Step::row);
  return stmt.column_int64(0);
}

// New rows go into the recent table and move down into the archive; where a row lies never
// changes what a search answers, its order or its continuation.
TEST(Search, AnswersAlikeWhereverTheRowsLie) {
  TestApp t;
  for (int i = 0; i < 27; ++i) {
    save_clips(t, {"common word number " + std::to_string(i) + (i % 4 == 0 ? " with heron" : "")});
  }
  const std::vector<std::string> queries = {"common", "heron", "1*", "common NOT heron", "number 2"};
  std::vector<std::vector<Json>> before;
  for (const auto& query : queries) before.push_back(all_pages(t, query));
  ASSERT_EQ(before[0].size(), 3u);

  auto db = init_db(t.platform.system).value();
  ASSERT_EQ(rows_in(db, "chunks_fts"), 0);
  struct Layout {
    const char* name;
    std::function<void()> apply;
  };
  const Layout layouts[] = {
      {"the older half moved down",
       [&] { ASSERT_TRUE(move_old_recent_rows(db, 0).ok()); }},
      {"every other row in the archive",
       [&] {
         for (const char* sql :
              {"INSERT INTO recent_chunks_fts (rowid, content) SELECT rowid, content FROM chunks_fts",
               "DELETE FROM chunks_fts",
               "INSERT INTO chunks_fts (rowid, content) SELECT rowid, content FROM recent_chunks_fts WHERE rowid % 2 = 1",
               "DELETE FROM recent_chunks_fts WHERE rowid % 2 = 1"}) {
           ASSERT_TRUE(db.exec(sql).ok()) << sql;
         }
       }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    layout.apply();
    EXPECT_GT(rows_in(db, "chunks_fts"), 0);
    EXPECT_GT(rows_in(db, "recent_chunks_fts"), 0);
    EXPECT_EQ(rows_in(db, "chunks_fts") + rows_in(db, "recent_chunks_fts"), 27);
    for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(all_pages(t, queries[i]), before[i]) << queries[i];
  }
}

TEST(Search, QueriesTheIndexRejectsFindTheirWords) {
  TestApp t;
  save_clips(t, {"see github.com/tallowby/notes for details", "I don't know yet", "send an e-mail today",
                 "the field a.b holds it", "meet at 10:30 sharp", "ssh user@host then", "mail first, e later",
                 "host user order", "10 and 30 apart"});
  struct Row {
    const char* query;
    std::vector<std::string> expected;
  };
  // Each run of the query is a phrase: its words must stand next to each other, in its order.
  const Row rows[] = {
      {"github.com", {"see github.com/tallowby/notes for details"}},
      {"github.com/tallowby", {"see github.com/tallowby/notes for details"}},
      {"don't", {"I don't know yet"}},
      {"DON'T know", {"I don't know yet"}},
      {"e-mail", {"send an e-mail today"}},
      {"e-ma*", {"send an e-mail today"}},
      {"a.b", {"the field a.b holds it"}},
      {"10:30", {"meet at 10:30 sharp"}},
      {"user@host", {"ssh user@host then"}},
      {"\"meet at", {"meet at 10:30 sharp"}},
      {"---", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    auto found = t.invoke("search", Json{{"query", row.query}});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(contents(found.value()), row.expected);
  }
}

TEST(Search, QueriesTheIndexAcceptsKeepTheirMeaning) {
  TestApp t;
  save_clips(t, {"alpha beta gamma", "gamma delta", "alpha far far far far far far far far far far far beta",
                 "alphabet", "beta gamma alpha", "delta alone"});
  const char* queries[] = {
      "alpha OR delta",
      "alpha NOT beta",
      "alpha AND beta",
      "NEAR(alpha beta, 2)",
      "NEAR(alpha beta)",
      "\"beta gamma\"",
      "alph*",
      "(alpha OR delta) NOT gamma",
      "^alpha",
      "content:delta",
      "\"gamma\" + \"alpha\"",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const auto expected = raw_match(t, query);
    auto found = t.invoke("search", Json{{"query", query}, {"after", nullptr}});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(contents(found.value()["items"]), expected);
    EXPECT_EQ(found.value()["terms_used"], found.value()["terms_given"]);
  }
  // The table's cases tell forms apart.
  EXPECT_NE(raw_match(t, "NEAR(alpha beta, 2)"), raw_match(t, "alpha beta"));
}

TEST(Search, AVeryLongQuerySearchesItsFirstTerms) {
  TestApp t;
  std::string head;
  for (std::size_t i = 0; i < kMaxSearchTerms; ++i) head += "lead" + std::to_string(i) + " ";
  save_clips(t, {head + "and the rest", "lead0 alone"});
  // About a megabyte of words that no clip holds: searched whole, the implicit AND finds nothing.
  std::string query = head;
  for (int i = 0; query.size() < (1u << 20); ++i) query += "absent" + std::to_string(i) + " ";
  auto found = t.invoke("search", Json{{"query", query}, {"after", nullptr}});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(contents(found.value()["items"]), std::vector<std::string>{head + "and the rest"});
  EXPECT_EQ(found.value()["terms_used"], kMaxSearchTerms);
  EXPECT_GT(found.value()["terms_given"].get<std::size_t>(), 80000u);
  // At the cap nothing is dropped.
  auto at_cap = t.invoke("search", Json{{"query", head}, {"after", nullptr}});
  EXPECT_EQ(at_cap.value()["terms_used"], kMaxSearchTerms);
  EXPECT_EQ(at_cap.value()["terms_given"], kMaxSearchTerms);
}

TEST(Search, MissingQueryIsAnArgumentError) {
  TestApp t;
  auto reply = t.invoke("search", Json::object());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "invalid args `query` for command `search`: command search missing required key query");
}

}  // namespace
}  // namespace tallowby::library
