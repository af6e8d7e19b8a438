// Folder sources and indexing through the commands, checked against the database rows.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "full_text_rows.h"
#include "library/sources/sources.h"
#include "library/store/store.h"
#include "support/text.h"
#include "unit/library/document_fixtures.h"
#include "unit/connection_faults.h"
#include "unit/test_app.h"

namespace tallowby::testing {
namespace {

namespace fs = std::filesystem;
namespace sqlite = support::sqlite;

// Writes the bytes exactly as given, in binary mode so nothing is translated, replacing any
// earlier content. The stream is a temporary, so it closes at the end of the statement and the
// file is complete before the next line runs.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Answers text of exactly `scalars` characters, each two bytes long: words(2500) is 2500
// characters in 5000 bytes. This lets the chunk sizes below be checked in characters.
std::string words(std::size_t scalars) {
  std::string text;
  // Two-byte characters, so a cut by bytes instead of characters shows.
  while (support::scalar_count(text) < scalars) text += "\u00e9";
  return text;
}

// Takes from this thread the capabilities that let root read any file, so that a file without
// read permission cannot be read here as for any user; gives them back at the end of the scope.
class WithoutReadOverride {
 public:
  // Reads the thread's capability sets into saved_ and clears the two bits from the effective set
  // only. The permitted set stays as it was, which is what lets the destructor raise them again.
  // Both bit numbers are below 32, so they lie in the first of the two data words.
  WithoutReadOverride() {
    // Version 3 with pid 0 addresses the calling thread and works on two data structs, hence
    // saved_[2] and reduced[2].
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    EXPECT_EQ(syscall(SYS_capget, &header_, saved_), 0);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    EXPECT_EQ(syscall(SYS_capset, &header_, reduced), 0);
  }
  // Puts back exactly the sets read in the constructor, so the tests that run after this scope
  // have the capabilities they started with.
  ~WithoutReadOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_;
  // Zero-initialised, so both data words hold known values before capget fills them.
  __user_cap_data_struct saved_[2] = {};
};

// The document XML as pandoc writes it: a standalone declaration, runs of their own for the
// blanks between words, a break in a run of its own.
std::string pandoc_like_document(const std::string& paragraphs_xml) {
  // Wraps the given paragraphs in the WordprocessingML namespace and body, with an empty
  // section-properties element last. The bomb case splices its paragraphs in before "<w:sectPr",
  // so that marker must stay in this text.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document xmlns:w=\"http://"
         "schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + paragraphs_xml +
         "<w:sectPr /></w:body></w:document>";
}

// One run holding `text`. xml:space="preserve" keeps a run made only of a blank, such as run(" "),
// from counting as ignorable whitespace, so the words on either side stay apart.
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

class Sources : public ::testing::Test {
 protected:
  // Opens a fresh connection on each call, so every helper reads what the commands have written
  // rather than sharing the app's connection. value() takes for granted that the open succeeds.
  sqlite::Database db() { return library::open_db(app.platform.system).value(); }

  // Takes the "path" of each entry in the reply's order, so a test can compare which files a run
  // reported and in what order.
  std::vector<std::string> stored_paths(const support::OrderedJson& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["path"]);
    return out;
  }

  // (position, length in characters) of each chunk of a path, by chunk index.
  std::vector<std::pair<std::string, std::size_t>> chunks_of(const std::string& path) {
    // Chunks are joined to their file through file_id and ordered by chunk_index, so the positions
    // come out in reading order whatever order the rows were inserted in.
    auto d = db();
    auto stmt = d.prepare(
        "SELECT c.position, c.content FROM chunks c JOIN files f ON f.id = c.file_id WHERE f.path = ?1 "
        "ORDER BY c.chunk_index").value();
    stmt.bind(1, std::string_view(path));
    std::vector<std::pair<std::string, std::size_t>> out;
    while (stmt.step() == sqlite::Step::row) {
      // The length is counted in characters, not bytes: a chunk of 1000 two-byte characters
      // reports 1000.
      out.emplace_back(stmt.column_text(0), support::scalar_count(stmt.column_text(1)));
    }
    return out;
  }

  // Answers the first column of the first row of `sql`. It is meant for single-value queries such
  // as COUNT or MAX; a query that yields no row is reported as a failure, with the query text.
  std::int64_t count(const std::string& sql) {
    auto d = db();
    auto stmt = d.prepare(sql).value();
    EXPECT_EQ(stmt.step(), sqlite::Step::row) << sql;
    return stmt.column_int64(0);
  }

  // Paths whose chunks match a full-text query.
  std::vector<std::string> matching_paths(const std::string& query) {
    // The query text is bound as parameter 1 of the statement built around matching_chunk_ids().
    // DISTINCT lists a file once however many of its chunks match, and sorting by path lets the
    // result compare equal to a vector.
    auto d = db();
    auto stmt = d.prepare(
        "SELECT DISTINCT f.path FROM " + library::testing_rows::matching_chunk_ids() +
        " m JOIN chunks c ON c.id = m.id JOIN files f ON f.id = c.file_id ORDER BY f.path").value();
    stmt.bind(1, std::string_view(query));
    std::vector<std::string> out;
    while (stmt.step() == sqlite::Step::row) out.push_back(stmt.column_text(0));
    return out;
  }

  // Every chunk has exactly its full-text row, and nothing else is in the chunk index.
  void expect_index_consistent() {
    // Each row lives in one of an index's two tables.
    EXPECT_EQ(count(library::testing_rows::summed_over_both("SELECT COUNT(*) FROM chunks_fts", library::kChunkTextTables)),
              count("SELECT COUNT(*) FROM chunks"));
    // Counts the chunks whose full-text row, found by the same id, holds the same text. This
    // catches a full-text row left under an id that a different chunk now holds.
    EXPECT_EQ(count(library::testing_rows::summed_over_both("SELECT COUNT(*) FROM chunks c JOIN chunks_fts ON chunks_fts.rowid = "
                                                   "c.id WHERE chunks_fts.content = c.content",
                                                   library::kChunkTextTables)),
              count("SELECT COUNT(*) FROM chunks"));
    // Each file row likewise has exactly one row in the file-level full-text index.
    EXPECT_EQ(count(library::testing_rows::summed_over_both("SELECT COUNT(*) FROM files_fts", library::kFileTextTables)),
              count("SELECT COUNT(*) FROM files"));
  }

  // Runs the scan command on one folder. On failure the expectation records it and an empty array
  // comes back, so the test goes on comparing instead of aborting.
  support::OrderedJson scan(const fs::path& dir) {
    auto reply = app.invoke("scan_and_store", {{"dir", dir.string()}});
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? reply.value() : support::OrderedJson::array();
  }

  TestApp app;
  TempDir docs;
};

// "/a" is added twice. The listing /c, /b, /a shows that the repeat neither adds a row nor moves
// /a ahead of /b, so the order follows each path's first addition.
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
  // A lone 0xE9 byte is not valid UTF-8: the file is still stored, but with empty text and no
  // chunks.
  write_text(sub / "broken.md", "caf\xE9 is not UTF-8");
  write_text(sub / "table.csv", "a,b,c");
  write_text(sub / "README", "no extension");
  // Upper-case extensions are accepted too. The image gets a row with empty text.
  write_text(sub / "picture.PNG", "\x89PNG not really");
  write_docx(sub / "deeper" / "letter.docx", docx_document({{"Dear ", "committee"}, {"kind regards"}}));
  write_two_column_pdf(sub / "deeper" / "paper.PDF", {"left column walrus"}, {"right column narwhal"});
  // Links back into the tree: to the root (an ancestor) and to the folder itself.
  fs::create_directory_symlink(docs.path(), sub / "deeper" / "loop-to-root");
  fs::create_directory_symlink(".", sub / "self");

  const auto stored = scan(docs.path());
  std::map<std::string, std::string> content;
  for (const auto& e : stored) {
    // The links back to the root and to sub itself would let the walk reach the same files again;
    // emplace fails on a repeated path and reports it.
    EXPECT_TRUE(content.emplace(e["path"], e["content"]).second) << "stored twice: " << e["path"];
    EXPECT_EQ(e["clip_type"], "text");
    EXPECT_GT(e["mtime"].get<std::int64_t>(), 1'600'000'000);
  }
  const std::map<std::string, std::string> expected_text = {
      {(docs.path() / "long.txt").string(), words(2500)},
      {(sub / "notes.md").string(), "# markdown heading with lanterns"},
      {(sub / "broken.md").string(), ""},
      {(sub / "picture.PNG").string(), ""},
      {(sub / "deeper" / "letter.docx").string(), "Dear committee\n\nkind regards"},
  };
  for (const auto& [path, text] : expected_text) {
    ASSERT_TRUE(content.count(path)) << path;
    EXPECT_EQ(content[path], text) << path;
  }
  const std::string pdf = (sub / "deeper" / "paper.PDF").string();
  ASSERT_TRUE(content.count(pdf));
  EXPECT_NE(content[pdf].find("walrus"), std::string::npos);
  // The six are long.txt, notes.md, broken.md, picture.PNG, letter.docx and paper.PDF.
  EXPECT_EQ(content.size(), 6u) << "csv and names without extension are skipped";

  using Chunks = std::vector<std::pair<std::string, std::size_t>>;
  // 2500 characters cut every 1000 characters give 1000, 1000 and 500. A cut every 1000 bytes
  // would give other counts, because each character is two bytes.
  EXPECT_EQ(chunks_of((docs.path() / "long.txt").string()), (Chunks{{"chunk_0", 1000}, {"chunk_1", 1000}, {"chunk_2", 500}}));
  // Files with empty text keep their file row but get no chunk.
  EXPECT_EQ(chunks_of((sub / "picture.PNG").string()), Chunks{});
  EXPECT_EQ(chunks_of((sub / "broken.md").string()), Chunks{});
  expect_index_consistent();
  // "narwhal" is only in the PDF's right column, so finding it shows that both columns were taken
  // in.
  EXPECT_EQ(matching_paths("narwhal"), std::vector<std::string>{pdf});
  // The search command, and not only the raw index, finds exactly one file for a word of the PDF
  // and one for a word of the DOCX.
  for (const auto& [word, path] : {std::pair{"narwhal", pdf}, std::pair{"regards", (sub / "deeper" / "letter.docx").string()}}) {
    auto found = app.invoke("search", {{"query", word}});
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1u) << word;
    EXPECT_EQ(found.value()[0]["path"], path);
  }
  EXPECT_EQ(matching_paths("committee"), std::vector<std::string>{(sub / "deeper" / "letter.docx").string()});
}

// A folder someone else writes to can link anywhere: nothing outside the source is read, while
// links between its own folders are still followed, and a source named through a link is walked.
TEST_F(Sources, LinksNeverLeadTheWalkOutOfItsSource) {
  TempDir outside;
  write_text(outside.path() / "secret.txt", "private walrus key");
  fs::create_directories(outside.path() / "keys");
  write_text(outside.path() / "keys" / "id.txt", "private narwhal key");
  write_text(docs.path() / "real.md", "own lanterns");
  fs::create_directories(docs.path() / "sub");
  write_text(docs.path() / "sub" / "a.txt", "own kettles");
  fs::create_symlink(outside.path() / "secret.txt", docs.path() / "notes.txt");
  fs::create_directory_symlink(outside.path() / "keys", docs.path() / "keys");
  fs::create_symlink(docs.path() / "real.md", docs.path() / "again.md");
  fs::create_directory_symlink(docs.path() / "sub", docs.path() / "sub-link");
  fs::create_directory_symlink(docs.path(), outside.path() / "docs-link");

  // The same tree is scanned twice: once by its own path and once through a link to it from
  // outside. Stored paths keep the form in which the source was given.
  for (const fs::path& source : {docs.path(), outside.path() / "docs-link"}) {
    std::set<std::string> paths;
    for (const auto& e : scan(source)) paths.insert(e["path"]);
    // Exactly three files are expected. The file link out to secret.txt and the folder link out to
    // keys are left out, and so is again.md, a file link that stays inside the source. The folder
    // link sub-link is walked, so a.txt appears under both sub and sub-link.
    EXPECT_EQ(paths, (std::set<std::string>{(source / "real.md").string(), (source / "sub" / "a.txt").string(),
                                            (source / "sub-link" / "a.txt").string()}))
        << source;
    // Neither outside file reached the index by any route.
    EXPECT_TRUE(matching_paths("walrus").empty());
    EXPECT_TRUE(matching_paths("narwhal").empty());
  }
}

// The platform's folder reader with a hook that runs before each file is opened: the moment
// between the walk's look at a folder and its read of a file there.
class HookedFolder final : public platform::SourceFolder {
 public:
  // Wraps one open folder. The hook is taken by reference, and every subfolder wrapper made from
  // this one shares it.
  HookedFolder(std::unique_ptr<platform::SourceFolder> real, const std::function<void(std::string_view)>& before_file)
      : real_(std::move(real)), before_file_(before_file) {}
  std::optional<std::vector<platform::FolderEntry>> entries() override { return real_->entries(); }
  // Subfolders are wrapped as well, so the hook fires before files at any depth. An error from the
  // real folder is passed on unchanged.
  support::Result<std::unique_ptr<platform::SourceFolder>> folder(std::string_view name) override {
    auto inner = real_->folder(name);
    if (!inner) return support::fail(inner.error());
    return std::unique_ptr<platform::SourceFolder>(std::make_unique<HookedFolder>(std::move(*inner), before_file_));
  }
  // Calls the hook with the file's name, and only then asks the real folder. Whatever the hook
  // changes on disk is therefore what the real open meets.
  support::Result<std::unique_ptr<platform::ReadableFile>> file(std::string_view name) override {
    before_file_(name);
    return real_->file(name);
  }
  platform::FolderIdentity identity() const override { return real_->identity(); }

 private:
  std::unique_ptr<platform::SourceFolder> real_;
  // Refers to the function owned by the HookedFiles that made this folder, so that HookedFiles
  // must outlive every folder it hands out.
  const std::function<void(std::string_view)>& before_file_;
};

// Hands out hooked root folders over the real source files. This object owns the hook and borrows
// the real source files, which must outlive it.
class HookedFiles final : public platform::SourceFiles {
 public:
  HookedFiles(platform::SourceFiles& real, std::function<void(std::string_view)> before_file)
      : real_(real), before_file_(std::move(before_file)) {}
  support::Result<std::unique_ptr<platform::SourceFolder>> open_root(const fs::path& path) override {
    auto root = real_.open_root(path);
    if (!root) return support::fail(root.error());
    return std::unique_ptr<platform::SourceFolder>(std::make_unique<HookedFolder>(std::move(*root), before_file_));
  }
  // Files opened by full path bypass the hook. Only the reads reached through the folders from
  // open_root are hooked.
  support::Result<std::unique_ptr<platform::ReadableFile>> open_file(const fs::path& path) override {
    return real_.open_file(path);
  }

 private:
  platform::SourceFiles& real_;
  std::function<void(std::string_view)> before_file_;
};

// Someone who can write to the source swaps what the walk has looked at for something else before
// it reads the file there: a folder for a link out of the source, the file for a link or a pipe.
// Files are read from the folder the walk opened, and only as the regular files they are then.
TEST_F(Sources, WhatIsSwappedBetweenTheLookAndTheReadIsNeverFollowed) {
  TempDir outside;
  write_text(outside.path() / "notes.txt", "private walrus key");
  struct Case {
    const char* name;
    // Given the source's folder "sub", which holds "notes.txt".
    std::function<void(const fs::path& sub)> swap;
    // The texts the scan is expected to store, in order; an empty list means nothing is stored.
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"the folder for a link out",
       [&](const fs::path& sub) {
         // The folder the walk already opened is moved aside, and a link out takes its name. The
         // walk still reads "own kettles" from the folder it opened, now called "moved", and
         // reports it under the sub path.
         fs::rename(sub, sub.parent_path() / "moved");
         fs::create_directory_symlink(outside.path(), sub);
       },
       {"own kettles"}},
      {"the file for a link out",
       [&](const fs::path& sub) {
         // A link now stands where the regular file was, and nothing is stored for it.
         fs::remove(sub / "notes.txt");
         fs::create_symlink(outside.path() / "notes.txt", sub / "notes.txt");
       },
       {}},
      // Opened to be read, a pipe would wait for a writer for ever.
      {"the file for a pipe",
       [](const fs::path& sub) {
         fs::remove(sub / "notes.txt");
         // A FIFO takes the file's name. Nothing is stored, and the scan returns instead of
         // blocking on the open.
         ASSERT_EQ(::mkfifo((sub / "notes.txt").c_str(), 0600), 0);
       },
       {}},
  };
  // Each case gets a fresh source folder, so one case's swap cannot reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir source;
    const fs::path sub = source.path() / "sub";
    fs::create_directories(sub);
    write_text(sub / "notes.txt", "own kettles");
    // The hook runs before every file open. `swapped` makes the swap happen once, on the first
    // open of notes.txt, and it also shows afterwards that the walk got that far.
    bool swapped = false;
    HookedFiles files(app.platform.source_files, [&](std::string_view name) {
      if (name != "notes.txt" || swapped) return;
      c.swap(sub);
      swapped = true;
    });
    // Called directly rather than through a command, because only this entry point takes the
    // hooked file access.
    auto stored = library::scan_and_store(app.platform.system, files, app.platform.documents, source.path().string());
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(swapped) << "the walk never reached the file";
    std::vector<std::string> texts;
    for (const auto& entry : *stored) {
      // Every stored entry, if there is one, is that single file under the path the walk looked
      // at.
      EXPECT_EQ(entry.path, (sub / "notes.txt").string());
      texts.push_back(entry.content);
    }
    EXPECT_EQ(texts, c.stored);
    EXPECT_TRUE(matching_paths("walrus").empty());
  }
}

TEST_F(Sources, UnchangedFilesAreSkippedAndChangedOnesReplaceTheirIndex) {
  const fs::path a = docs.path() / "a.txt";
  const fs::path b = docs.path() / "b.md";
  // 23 characters plus 1500 make 1523 characters, which is two chunks.
  write_text(a, "original harbour words " + words(1500));
  write_text(b, "steady text");
  ASSERT_EQ(scan(docs.path()).size(), 2u);
  const auto files_before = count("SELECT COUNT(*) FROM files");
  // Kept so the next check can show that an unchanged run rewrites no row.
  const auto max_id_before = count("SELECT MAX(id) FROM files");

  EXPECT_EQ(scan(docs.path()), support::OrderedJson::array()) << "an unchanged folder stores nothing";
  EXPECT_EQ(count("SELECT MAX(id) FROM files"), max_id_before);

  // New text in one chunk; the old text had two, whose ids will be handed out again.
  write_text(a, "replacement lighthouse words");
  // The time is moved ten seconds on, so it differs from the stored one even when this write falls
  // in the same second as the first scan.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(10));
  const auto again = scan(docs.path());
  EXPECT_EQ(stored_paths(again), std::vector<std::string>{a.string()});
  // The row count is unchanged: the changed file's row is replaced, not joined by a second row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), files_before);
  EXPECT_EQ(chunks_of(a.string()).size(), 1u);
  EXPECT_EQ(matching_paths("harbour"), std::vector<std::string>{}) << "old words must not stay findable";
  EXPECT_EQ(matching_paths("lighthouse"), std::vector<std::string>{a.string()});
  // Both old chunks left together with their full-text rows, and the single new chunk has exactly
  // its own row.
  expect_index_consistent();
}

TEST_F(Sources, AFileThatCannotBeStoredKeepsItsIndexWhileTheOthersOfItsRunAreStored) {
  const fs::path a = docs.path() / "a.txt";
  write_text(a, "first version with otters");
  ASSERT_EQ(scan(docs.path()).size(), 1u);
  // Kept in an optional so that reset() can drop the fault halfway through the test. The temporary
  // trigger aborts any chunk insert whose text contains "poison".
  auto faults = std::make_optional<testing::ConnectionFaults>(
      "CREATE TEMP TRIGGER refuse_poison BEFORE INSERT ON main.chunks WHEN NEW.content LIKE '%poison%' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // 1000 characters fill the first chunk, so the first chunk's insert succeeds and only the second
  // one fails. The replacement therefore has to be undone as a whole.
  write_text(a, words(1000) + "poison in the second chunk");
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(10));
  // Files stored in the same run before and after the one that fails.
  std::vector<std::string> others;
  for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt"}) {
    write_text(docs.path() / name, std::string("beaver words of ") + name);
    others.push_back((docs.path() / name).string());
  }
  auto reported = stored_paths(scan(docs.path()));
  // Sorted before comparing, so the order in which they are reported plays no part. `others` is
  // already in name order.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, others) << "a file that could not be stored is not reported";
  EXPECT_EQ(matching_paths("otters"), std::vector<std::string>{a.string()}) << "the earlier index is kept whole";
  EXPECT_EQ(matching_paths("beaver"), others);
  expect_index_consistent();

  faults.reset();
  // The failed file's stored time was not updated, so it still differs from the file's time. Once
  // the trigger is gone the file is stored; the others are unchanged and are not reported again.
  EXPECT_EQ(stored_paths(scan(docs.path())), std::vector<std::string>{a.string()}) << "and it is tried again";
  EXPECT_EQ(matching_paths("poison"), std::vector<std::string>{a.string()});
  expect_index_consistent();
}

TEST_F(Sources, DocumentCases) {
  struct Case {
    const char* name;
    // Writes the case into a fresh folder and answers the path it is to be stored under.
    std::function<std::string(const fs::path&)> make;
    std::optional<std::string> text;  // nullopt: nothing is stored
  };
  // Paragraph properties that include a tab-stop definition. The expected text shows that these
  // give no tab character; only a <w:tab/> inside a run does.
  const std::string style = "<w:pPr><w:pStyle w:val=\"FirstParagraph\" /><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/>"
                            "</w:tabs></w:pPr>";
  // Expected result: runs are joined as written, paragraphs are separated by a blank line, a run's
  // tab becomes \t and a break becomes one newline. The newline between the two <w:p> elements in
  // the XML adds nothing.
  const std::string pandoc_xml = pandoc_like_document(
      "<w:p>" + style + run("A sentence with") + run(" ") +
      "<w:r><w:rPr><w:bCs /><w:b /></w:rPr><w:t xml:space=\"preserve\">bold</w:t></w:r>" + run(" ") + run("and") +
      run(" ") + "<w:r><w:rPr><w:i /></w:rPr><w:t xml:space=\"preserve\">italic</w:t></w:r>" + run(" ") +
      run("runs.") + "</w:p>\n<w:p>" + run("name") + "<w:r><w:tab /></w:r>" + run("value") + "<w:r><w:br /></w:r>" +
      run("next line") + "</w:p>");
  std::string bomb_xml = pandoc_like_document("");
  // The same short paragraph repeated many times compresses very well with zstd, so the entry's
  // expanded size is many times its compressed size.
  bomb_xml.insert(bomb_xml.find("<w:sectPr"), [] {
    std::string paragraphs;
    // Past the size where the ratio starts to count; below it, such a document is read.
    while (paragraphs.size() < (33u << 20)) paragraphs += "<w:p>" + run("again") + "</w:p>";
    return paragraphs;
  }());

  const Case cases[] = {
      {"pandoc-like DOCX with runs, tabs and breaks",
       [&](const fs::path& dir) {
         // Stored without compression, so this case does not depend on a decompressor.
         write_docx(dir / "letter.docx", pandoc_xml, ZipMethod::stored);
         return (dir / "letter.docx").string();
       },
       "A sentence with bold and italic runs.\n\nname\tvalue\nnext line"},
      {"an undefined entity drops its text only",
       [](const fs::path& dir) {
         // &nbsp; is not one of XML's predefined entities. The middle paragraph drops out whole,
         // and "before" and "after" keep a single paragraph break between them.
         write_docx(dir / "entity.docx", pandoc_like_document("<w:p>" + run("before") + "</w:p><w:p>" +
                                                              run("x &nbsp; y") + "</w:p><w:p>" + run("after") + "</w:p>"));
         return (dir / "entity.docx").string();
       },
       "before\n\nafter"},
      {"an entry that expands past its ratio gives empty text",
       [&](const fs::path& dir) {
         write_docx(dir / "bomb.docx", bomb_xml, ZipMethod::zstd);
         return (dir / "bomb.docx").string();
       },
       ""},
      {"a folder whose name is not UTF-8 is walked",
       [](const fs::path& dir) {
         fs::create_directory(dir / "caf\xE9");
         write_text(dir / "caf\xE9" / "menu.txt", "soup of the day");
         // The stored path spells the 0xE9 byte as the four characters \xE9.
         return (dir / "caf\\xE9" / "menu.txt").string();
       },
       "soup of the day"},
      {"a file whose own name is not UTF-8 is stored under its escaped name",
       [](const fs::path& dir) {
         write_text(dir / "b\xFF.txt", "reached");
         return (dir / "b\\xFF.txt").string();
       },
       "reached"},
      {"a UTF-8 name that reads as another's escaped name is left out",
       [](const fs::path& dir) {
         // A real file whose name holds a backslash followed by xFF. Stored as it is, its text
         // would equal the escaped text of a name holding the byte 0xFF, so the scan leaves it out
         // and stores nothing.
         write_text(dir / "b\\xFF.txt", "would name another file");
         return std::string();
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = c.make(dir.path());
    const auto stored = scan(dir.path());
    // A case without expected text must store nothing at all.
    if (!c.text) {
      EXPECT_EQ(stored, support::OrderedJson::array()) << c.name;
      continue;
    }
    ASSERT_EQ(stored.size(), 1u) << c.name;
    EXPECT_EQ(stored[0]["path"], path) << c.name;
    EXPECT_EQ(stored[0]["content"], *c.text) << c.name;
  }
  // Checked once after all cases, because every case's folder was scanned into the same library.
  expect_index_consistent();
}

TEST(StoredPathText, NamesThatAreNotUtf8GetTextOfTheirOwn) {
  struct Case {
    std::string native;
    std::string text;
  };
  // Valid UTF-8 passes through unchanged, including a backslash that is not followed by x. Each
  // byte outside a valid sequence becomes \x and two upper-case hex digits, and a backslash
  // followed by x is doubled so it cannot be read as an escape. The sixth case shows all three
  // rules in one path.
  const Case cases[] = {
      {"/docs/caf\u00e9/menu.txt", "/docs/caf\u00e9/menu.txt"},
      {"/docs/a\\b/c.txt", "/docs/a\\b/c.txt"},
      {"/docs/a\xE9/n.txt", "/docs/a\\xE9/n.txt"},
      {"/docs/a\xE8/n.txt", "/docs/a\\xE8/n.txt"},
      {"/docs/b\xFF.txt", "/docs/b\\xFF.txt"},
      {"/docs/\xC3\u00e9\\x/\xF0\x9F.md", "/docs/\\xC3\u00e9\\\\x/\\xF0\\x9F.md"},
      {"/docs/\xED\xA0\x80.txt", "/docs/\\xED\\xA0\\x80.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library::stored_path_text(c.native), c.text) << c.text;
    // Whatever the native bytes, the stored text is valid UTF-8, so it can go into a TEXT column
    // and into JSON.
    EXPECT_TRUE(support::is_valid_utf8(c.text)) << c.text;
    // The mapping round-trips: the stored text gives back the exact native bytes.
    EXPECT_EQ(library::path_from_stored_text(c.text).native(), c.native) << c.text;
  }
  // Texts no name is stored under are read as they stand.
  for (const char* literal : {"/d/\\x41\\xE9", "/d/\\xZZ", "/d/\\x4", "/d/\\", "/d/a\\xe9", "/d/\\xC3\\xA9"}) {
    // Each of these breaks the escape rules: an escape of bytes that are valid UTF-8 alone or
    // together, bad or short hex, a trailing backslash, or lower-case hex. No name is stored under
    // such a text, so each one reads as itself.
    EXPECT_EQ(library::path_from_stored_text(literal).native(), literal);
  }
}

TEST_F(Sources, FoldersDifferingOnlyInBytesThatAreNotUtf8StayApart) {
  // Two folder names that differ in one byte, and neither byte is valid UTF-8, so both are stored
  // by their escaped text.
  for (const char* folder : {"a\xE9", "a\xE8"}) {
    fs::create_directory(docs.path() / folder);
    write_text(docs.path() / folder / "notes.txt", std::string("notes of ") + (folder[1] == '\xE9' ? "first" : "second"));
  }
  const auto first = scan(docs.path());
  std::map<std::string, std::string> texts;
  for (const auto& e : first) texts[e["path"]] = e["content"];
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{(docs.path() / "a\\xE8" / "notes.txt").string(), "notes of second"},
                                                       {(docs.path() / "a\\xE9" / "notes.txt").string(), "notes of first"}}));
  EXPECT_EQ(matching_paths("first"), std::vector<std::string>{(docs.path() / "a\\xE9" / "notes.txt").string()});
  // If the two escaped paths collided, each run would replace the other's row, and this second run
  // would store something again.
  EXPECT_EQ(scan(docs.path()), support::OrderedJson::array()) << "neither overwrites the other on the next run";
  expect_index_consistent();
}

TEST(PlainText, ReadsUpToItsBound) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The bound is 16 bytes. A text over it gives empty text rather than a cut one, and é counts as
  // its two bytes: 14 + 2 fits, while 15 + 2 does not.
  const Case cases[] = {
      {"at the bound", std::string(16, 'a'), std::string(16, 'a')},
      {"one past the bound", std::string(17, 'a'), ""},
      {"a character ending at the bound", std::string(14, 'a') + "\u00e9", std::string(14, 'a') + "\u00e9"},
      {"a character crossing the bound", std::string(15, 'a') + "\u00e9", ""},
      {"not UTF-8", "caf\xE9", ""},
      {"empty", "", ""},
  };
  platform::linux_os::LinuxSourceFiles files;
  // Answers nullopt only when the file cannot be opened; a file that opens always yields text,
  // possibly empty.
  auto read_utf8_at = [&files](const fs::path& path, std::uint64_t max_bytes) -> std::optional<std::string> {
    auto file = files.open_file(path);
    if (!file) return std::nullopt;
    return library::read_utf8_file(**file, max_bytes);
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "a.txt", c.bytes);
    EXPECT_EQ(read_utf8_at(dir.path() / "a.txt", 16), c.text) << c.name;
  }
  TempDir dir;
  EXPECT_EQ(read_utf8_at(dir.path() / "absent.txt", 16), std::nullopt);
  // Its size says 0 bytes; the bound holds while it is read all the same.
  EXPECT_EQ(read_utf8_at("/proc/self/status", 16), "");
  // With a 1 MiB bound the same file gives its text, so the empty result above came from the
  // bound.
  EXPECT_NE(read_utf8_at("/proc/self/status", 1 << 20), "");
}

TEST_F(Sources, AnOverLargeTextIsStoredEmptyAndNotReadAgain) {
  const fs::path huge = docs.path() / "huge.txt";
  write_text(huge, "words");
  // Sparse: the size of a large log without its disk space.
  fs::resize_file(huge, 1'200'000'000);
  write_text(docs.path() / "small.txt", "a small text");
  auto stored = scan(docs.path());
  std::map<std::string, std::string> texts;
  for (const auto& e : stored) texts[e["path"]] = e["content"];
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{huge.string(), ""}, {(docs.path() / "small.txt").string(), "a small text"}}));
  // The one chunk belongs to small.txt. The huge file has a row with empty text and no chunks.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 1);
  EXPECT_EQ(scan(docs.path()), support::OrderedJson::array()) << "its unchanged time keeps it from being read again";
}

TEST_F(Sources, AFileThatCannotBeReadIsReadAgainNextRun) {
  const fs::path file = docs.path() / "locked.md";
  write_text(file, "words behind a lock");
  fs::permissions(file, fs::perms::none);
  {
    const WithoutReadOverride as_a_user;
    // Called directly so that the scan runs on this thread while the capabilities are dropped. The
    // unreadable file gives an empty result, not an error.
    EXPECT_EQ(library::scan_and_store(app.platform.system, app.platform.source_files, app.platform.documents,
                                      docs.path().string()).value(), std::vector<library::FileEntry>{});
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0) << "no row, so its time cannot make it look unchanged";
  // Readable again. With no stored row to compare against, the next scan reads the file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const auto stored = scan(docs.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["content"], "words behind a lock");
  EXPECT_EQ(matching_paths("lock"), std::vector<std::string>{file.string()});
}

TEST_F(Sources, LeftoverFullTextRowsOfAnOlderLibraryNeitherBlockNorMislead) {
  // An older program removed a file's chunks before their full-text rows, so its rows stayed;
  // the ids they carry are the next a chunk gets.
  {
    // Creates the data folder so the older tables can be written where the library will look for
    // them.
    library::prepare_data_folder(app.platform.system);
    auto d = sqlite::Database::open(library::library_file_path(app.platform.system).string(), 5000).value();
    ASSERT_TRUE(d.exec("CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id INTEGER, chunk_index INTEGER, "
                       "content TEXT, position TEXT)"));
    ASSERT_TRUE(d.exec("CREATE VIRTUAL TABLE chunks_fts USING fts5(content, tokenize = 'unicode61')"));
    // Rows 1 and 2 have no chunk behind them.
    ASSERT_TRUE(d.exec("INSERT INTO chunks_fts (rowid, content) VALUES (1, 'stale walrus'), (2, 'stale walrus')"));
  }
  write_text(docs.path() / "notes.md", "fresh harbour words");
  EXPECT_EQ(stored_paths(scan(docs.path())), std::vector<std::string>{(docs.path() / "notes.md").string()});
  // A clipboard text also gets a chunk, so its id can also land on a stale row.
  auto clip = app.invoke("save_clipboard_text", {{"text", "a copied lighthouse"}});
  ASSERT_TRUE(clip.ok()) << clip.error().dump();

  // The stale word finds nothing: a new chunk under a reused id does not keep the old text's
  // tokens.
  EXPECT_EQ(matching_paths("walrus"), std::vector<std::string>{});
  EXPECT_EQ(matching_paths("harbour"), std::vector<std::string>{(docs.path() / "notes.md").string()});
  EXPECT_EQ(matching_paths("lighthouse"), std::vector<std::string>{clip.value()["path"].get<std::string>()});

  // A row another writer leaves under the next chunk id, after the library was opened.
  ASSERT_TRUE(db().exec("INSERT INTO chunks_fts (rowid, content) VALUES ((SELECT MAX(id) + 1 FROM chunks), 'stale narwhal')"));
  write_text(docs.path() / "more.md", "second harbour file");
  EXPECT_EQ(stored_paths(scan(docs.path())), std::vector<std::string>{(docs.path() / "more.md").string()});
  // The row another writer left under the next chunk id does not make the newly stored file match
  // "narwhal".
  EXPECT_EQ(matching_paths("narwhal"), std::vector<std::string>{});
  expect_index_consistent();
}

TEST_F(Sources, IndexAllSourcesIndexesEverySourceInStoredOrder) {
  TempDir other;
  write_text(docs.path() / "one.txt", "first source");
  write_text(other.path() / "two.txt", "second source");
  write_text(other.path() / "three.md", "second source again");
  ASSERT_TRUE(app.invoke("add_source", {{"path", docs.path().string()}}).ok());
  ASSERT_TRUE(app.invoke("add_source", {{"path", other.path().string()}}).ok());
  // A source folder that does not exist does not fail the command.
  ASSERT_TRUE(app.invoke("add_source", {{"path", (docs.path() / "missing").string()}}).ok());

  auto reply = app.invoke("index_all_sources");
  ASSERT_TRUE(reply.ok());
  const auto paths = stored_paths(reply.value());
  ASSERT_EQ(paths.size(), 3u);
  // docs was added first and its file comes first, although get_sources lists it last. Only the
  // first path is checked, since the order of the two files within `other` is not fixed here.
  EXPECT_EQ(paths[0], (docs.path() / "one.txt").string());
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 3);
  // A second run finds nothing changed in any source.
  EXPECT_EQ(app.invoke("index_all_sources").value(), support::OrderedJson::array());
}

TEST_F(Sources, ArgumentsAreChecked) {
  auto reply = app.invoke("scan_and_store", {{"dir", 5}});
  ASSERT_FALSE(reply.ok());
  // rfind from position 0 is a starts-with check: the error must begin with the command's argument
  // message.
  EXPECT_EQ(reply.error().get<std::string>().rfind("invalid args `dir` for command `scan_and_store`: ", 0), 0u);
}

}  // namespace
}  // namespace tallowby::testing
