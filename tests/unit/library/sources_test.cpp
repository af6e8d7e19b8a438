// Folder sources and indexing through the commands, checked against the database rows.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "library/store.h"
#include "support/text.h"
#include "unit/library/document_fixtures.h"
#include "unit/test_app.h"

namespace tallowby::testing {
namespace {

namespace fs = std::filesystem;
namespace sqlite = support::sqlite;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string words(std::size_t scalars) {
  std::string text;
  // Two-byte characters, so a cut by bytes instead of characters shows.
  while (support::scalar_count(text) < scalars) text += "\u00e9";
  return text;
}

class Sources : public ::testing::Test {
 protected:
  sqlite::Database db() { return library::open_db(app.platform.system).value(); }

  std::vector<std::string> stored_paths(const support::OrderedJson& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["path"]);
    return out;
  }

  // (position, length in characters) of each chunk of a path, by chunk index.
  std::vector<std::pair<std::string, std::size_t>> chunks_of(const std::string& path) {
    auto d = db();
    auto stmt = d.prepare(
        "SELECT c.position, c.content FROM chunks c JOIN files f ON f.id = c.file_id WHERE f.path = ?1 "
        "ORDER BY c.chunk_index").value();
    stmt.bind(1, std::string_view(path));
    std::vector<std::pair<std::string, std::size_t>> out;
    while (stmt.step() == sqlite::Step::row) {
      out.emplace_back(stmt.column_text(0), support::scalar_count(stmt.column_text(1)));
    }
    return out;
  }

  std::int64_t count(const std::string& sql) {
    auto d = db();
    auto stmt = d.prepare(sql).value();
    EXPECT_EQ(stmt.step(), sqlite::Step::row) << sql;
    return stmt.column_int64(0);
  }

  // Paths whose chunks match a full-text query.
  std::vector<std::string> matching_paths(const std::string& query) {
    auto d = db();
    auto stmt = d.prepare(
        "SELECT DISTINCT f.path FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid JOIN files f ON "
        "f.id = c.file_id WHERE chunks_fts MATCH ?1 ORDER BY f.path").value();
    stmt.bind(1, std::string_view(query));
    std::vector<std::string> out;
    while (stmt.step() == sqlite::Step::row) out.push_back(stmt.column_text(0));
    return out;
  }

  // Every chunk has exactly its full-text row, and nothing else is in the chunk index.
  void expect_index_consistent() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts"), count("SELECT COUNT(*) FROM chunks"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks c JOIN chunks_fts ON chunks_fts.rowid = c.id "
                    "WHERE chunks_fts.content = c.content"),
              count("SELECT COUNT(*) FROM chunks"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts"), count("SELECT COUNT(*) FROM files"));
  }

  support::OrderedJson scan(const fs::path& dir) {
    auto reply = app.invoke("scan_and_store", {{"dir", dir.string()}});
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? reply.value() : support::OrderedJson::array();
  }

  TestApp app;
  TempDir docs;
};

TEST_F(Sources, AddSourceKeepsOneRowPerPathAndListsTheNewestFirst) {
  for (const char* path : {"/a", "/b", "/a", "/c"}) {
    auto reply = app.invoke("add_source", {{"path", path}});
    ASSERT_TRUE(reply.ok());
    EXPECT_TRUE(reply.value().is_null());
  }
  auto sources = app.invoke("get_sources");
  ASSERT_TRUE(sources.ok());
  EXPECT_EQ(sources.value(), support::OrderedJson({"/c", "/b", "/a"}));
}

TEST_F(Sources, IndexesEachAcceptedKindOfAFolderTree) {
  const fs::path sub = docs.path() / "sub";
  fs::create_directories(sub / "deeper");
  write_text(docs.path() / "long.txt", words(2500));
  write_text(sub / "notes.md", "# markdown heading with lanterns");
  write_text(sub / "broken.md", "caf\xE9 is not UTF-8");
  write_text(sub / "table.csv", "a,b,c");
  write_text(sub / "README", "no extension");
  write_text(sub / "picture.PNG", "\x89PNG not really");
  write_docx(sub / "deeper" / "letter.docx", docx_document({{"Dear ", "committee"}, {"kind regards"}}));
  write_two_column_pdf(sub / "deeper" / "paper.PDF", {"left column walrus"}, {"right column narwhal"});
  // Links back into the tree: to the root (an ancestor) and to the folder itself.
  fs::create_directory_symlink(docs.path(), sub / "deeper" / "loop-to-root");
  fs::create_directory_symlink(".", sub / "self");

  const auto stored = scan(docs.path());
  std::map<std::string, std::string> content;
  for (const auto& e : stored) {
    EXPECT_TRUE(content.emplace(e["path"], e["content"]).second) << "stored twice: " << e["path"];
    EXPECT_EQ(e["clip_type"], "text");
    EXPECT_GT(e["mtime"].get<std::int64_t>(), 1'600'000'000);
  }
  const std::map<std::string, std::string> expected_text = {
      {(docs.path() / "long.txt").string(), words(2500)},
      {(sub / "notes.md").string(), "# markdown heading with lanterns"},
      {(sub / "broken.md").string(), ""},
      {(sub / "picture.PNG").string(), ""},
      {(sub / "deeper" / "letter.docx").string(), "Dearcommittee\n\nkind regards"},
  };
  for (const auto& [path, text] : expected_text) {
    ASSERT_TRUE(content.count(path)) << path;
    EXPECT_EQ(content[path], text) << path;
  }
  const std::string pdf = (sub / "deeper" / "paper.PDF").string();
  ASSERT_TRUE(content.count(pdf));
  EXPECT_NE(content[pdf].find("walrus"), std::string::npos);
  EXPECT_EQ(content.size(), 6u) << "csv and names without extension are skipped";

  using Chunks = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(chunks_of((docs.path() / "long.txt").string()), (Chunks{{"chunk_0", 1000}, {"chunk_1", 1000}, {"chunk_2", 500}}));
  EXPECT_EQ(chunks_of((sub / "picture.PNG").string()), Chunks{});
  EXPECT_EQ(chunks_of((sub / "broken.md").string()), Chunks{});
  expect_index_consistent();
  EXPECT_EQ(matching_paths("narwhal"), std::vector<std::string>{pdf});
  for (const auto& [word, path] : {std::pair{"narwhal", pdf}, std::pair{"regards", (sub / "deeper" / "letter.docx").string()}}) {
    auto found = app.invoke("search", {{"query", word}});
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1u) << word;
    EXPECT_EQ(found.value()[0]["path"], path);
  }
  EXPECT_EQ(matching_paths("committee"), std::vector<std::string>{});  // runs are joined without a blank
  EXPECT_EQ(matching_paths("dearcommittee"), std::vector<std::string>{(sub / "deeper" / "letter.docx").string()});
}

TEST_F(Sources, UnchangedFilesAreSkippedAndChangedOnesReplaceTheirIndex) {
  const fs::path a = docs.path() / "a.txt";
  const fs::path b = docs.path() / "b.md";
  write_text(a, "original harbour words " + words(1500));
  write_text(b, "steady text");
  ASSERT_EQ(scan(docs.path()).size(), 2u);
  const auto files_before = count("SELECT COUNT(*) FROM files");
  const auto max_id_before = count("SELECT MAX(id) FROM files");

  EXPECT_EQ(scan(docs.path()), support::OrderedJson::array()) << "an unchanged folder stores nothing";
  EXPECT_EQ(count("SELECT MAX(id) FROM files"), max_id_before);

  // New text in one chunk; the old text had two, whose ids will be handed out again.
  write_text(a, "replacement lighthouse words");
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(10));
  const auto again = scan(docs.path());
  EXPECT_EQ(stored_paths(again), std::vector<std::string>{a.string()});
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), files_before);
  EXPECT_EQ(chunks_of(a.string()).size(), 1u);
  EXPECT_EQ(matching_paths("harbour"), std::vector<std::string>{}) << "old words must not stay findable";
  EXPECT_EQ(matching_paths("lighthouse"), std::vector<std::string>{a.string()});
  expect_index_consistent();
}

TEST_F(Sources, AFileIsStoredWhollyOrNotAtAll) {
  const fs::path a = docs.path() / "a.txt";
  write_text(a, "first version with otters");
  ASSERT_EQ(scan(docs.path()).size(), 1u);
  {
    auto d = db();
    ASSERT_TRUE(d.exec("CREATE TRIGGER refuse_poison BEFORE INSERT ON chunks WHEN NEW.content LIKE '%poison%' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  write_text(a, words(1000) + "poison in the second chunk");
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(10));
  EXPECT_EQ(scan(docs.path()), support::OrderedJson::array()) << "a file that could not be stored is not reported";
  EXPECT_EQ(matching_paths("otters"), std::vector<std::string>{a.string()}) << "the earlier index is kept whole";
  expect_index_consistent();

  { ASSERT_TRUE(db().exec("DROP TRIGGER refuse_poison")); }
  EXPECT_EQ(stored_paths(scan(docs.path())), std::vector<std::string>{a.string()}) << "and it is tried again";
  EXPECT_EQ(matching_paths("poison"), std::vector<std::string>{a.string()});
}

TEST_F(Sources, IndexAllSourcesIndexesEverySourceInStoredOrder) {
  TempDir other;
  write_text(docs.path() / "one.txt", "first source");
  write_text(other.path() / "two.txt", "second source");
  write_text(other.path() / "three.md", "second source again");
  ASSERT_TRUE(app.invoke("add_source", {{"path", docs.path().string()}}).ok());
  ASSERT_TRUE(app.invoke("add_source", {{"path", other.path().string()}}).ok());
  ASSERT_TRUE(app.invoke("add_source", {{"path", (docs.path() / "missing").string()}}).ok());

  auto reply = app.invoke("index_all_sources");
  ASSERT_TRUE(reply.ok());
  const auto paths = stored_paths(reply.value());
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], (docs.path() / "one.txt").string());
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 3);
  EXPECT_EQ(app.invoke("index_all_sources").value(), support::OrderedJson::array());
}

TEST_F(Sources, ArgumentsAreChecked) {
  auto reply = app.invoke("scan_and_store", {{"dir", 5}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().get<std::string>().rfind("invalid args `dir` for command `scan_and_store`: ", 0), 0u);
}

}  // namespace
}  // namespace tallowby::testing
