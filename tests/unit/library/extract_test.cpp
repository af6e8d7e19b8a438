// Text extraction from archives, DOCX document XML and PDF pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "library/sources/extract/docx.h"
#include "platform/linux/linux_documents.h"
#include "platform/linux/linux_source_files.h"
#include "unit/test_app.h"
#include "unit/library/document_fixtures.h"

namespace tallowby::testing {
namespace {

// The document reader the program uses; these tests read only files they write.
platform::linux_os::LinuxDocuments documents;
platform::linux_os::LinuxSourceFiles files;

// The entry gathered whole.
support::Result<std::string> read_zip_entry(const std::filesystem::path& archive, std::string_view entry,
                                            const platform::EntryLimits& limits = {}) {
  // The stream hands the entry over in pieces through the callback, so the whole entry is gathered
  // by appending each piece in order; a failure to open or to read gives the error with no partial
  // text.
  auto file = files.open_file(archive);
  if (!file) return support::fail(file.error());
  std::string data;
  auto read =
      documents.stream_zip_entry(**file, entry, limits, [&data](std::string_view piece) { data.append(piece); });
  if (!read) return support::fail(read.error());
  return data;
}
support::Result<std::string> extract_pdf_text(const std::filesystem::path& path,
                                              const platform::PdfLimits& limits = {}) {
  auto file = files.open_file(path);
  if (!file) return support::fail(file.error());
  // The limits bound pages, text length, time and memory; the tests below check that a document
  // past any one of them gives an error rather than a partial text.
  return documents.pdf_text(**file, limits);
}
std::string extract_docx_text(const std::filesystem::path& path) {
  auto file = files.open_file(path);
  // A file that cannot be opened reads as empty text, so tests below see a refused document and an
  // unopenable one the same way: both as "".
  if (!file) return {};
  return library::extract::extract_docx_text(documents, **file);
}
// The text of a DOCX whose document entry is `xml`, stored as it is.
std::string docx_text_from_xml(const std::string& xml) {
  TempDir dir;
  // The stored method puts the XML bytes into the archive unchanged, so each case tests the XML
  // reader alone and not decompression.
  write_docx(dir.path() / "d.docx", xml, ZipMethod::stored);
  return extract_docx_text(dir.path() / "d.docx");
}

TEST(ZipEntry, ReadsStoredBzip2AndZstandardEntries) {
  TempDir dir;
  // The 50,000 repeated bytes make the compressed entries expand far beyond their packed size, so
  // both decoders are checked on more than a few bytes.
  const std::string big(50'000, 'z');
  write_zip(dir.path() / "a.zip", {{"plain.txt", "stored words", ZipMethod::stored},
                                   {"b.txt", "bzip2 words " + big, ZipMethod::bzip2},
                                   {"z.txt", "zstandard words " + big, ZipMethod::zstd}});
  EXPECT_EQ(*read_zip_entry(dir.path() / "a.zip", "plain.txt"), "stored words");
  EXPECT_EQ(*read_zip_entry(dir.path() / "a.zip", "b.txt"), "bzip2 words " + big);
  EXPECT_EQ(*read_zip_entry(dir.path() / "a.zip", "z.txt"), "zstandard words " + big);
  // A name the archive lacks is an error, not an empty entry.
  EXPECT_FALSE(read_zip_entry(dir.path() / "a.zip", "missing.txt"));
}

TEST(ZipEntry, RefusesWhatIsNotAWholeArchive) {
  TempDir dir;
  std::ofstream(dir.path() / "text.zip") << "not an archive at all";
  // Plain text under a .zip name and a path with no file both fail before any entry is looked for.
  EXPECT_FALSE(read_zip_entry(dir.path() / "text.zip", "word/document.xml"));
  EXPECT_FALSE(read_zip_entry(dir.path() / "absent.zip", "word/document.xml"));

  // A stored entry whose bytes no longer match its checksum.
  write_zip(dir.path() / "bad.zip", {{"x.txt", "checksummed", ZipMethod::stored}});
  std::fstream f(dir.path() / "bad.zip", std::ios::in | std::ios::out | std::ios::binary);
  // A ZIP local header is 30 bytes long, and the name "x.txt" adds 5, so offset 35 is the first
  // byte of the stored data; its 'c' becomes 'C' while the recorded checksum stays the same.
  f.seekp(30 + 5);  // local header, name "x.txt", first data byte
  f.put('C');
  f.close();
  // The mismatch is found when the entry is read, so the read fails instead of returning the
  // changed bytes.
  EXPECT_FALSE(read_zip_entry(dir.path() / "bad.zip", "x.txt"));
}

constexpr const char* kOpen =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

TEST(DocxText, ParagraphsRunsAndMarkup) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Each case is a body placed inside kOpen and the closing tags. Together they show what counts
  // as text: run text keeps its own spaces, tab and break elements become a tab and a newline,
  // white space between elements is dropped, paragraphs are joined by one blank line, and empty
  // paragraphs add nothing.
  const Case cases[] = {
      {"run texts keep their own spaces", "<w:p><w:r><w:t>Hello </w:t></w:r><w:r><w:t>world</w:t></w:r></w:p>",
       "Hello world"},
      {"a run of one blank separates words", "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
       "<w:r><w:t>b</w:t></w:r></w:p>", "a b"},
      {"tabs and breaks in runs are white space; tab stops are not",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>a</w:t><w:tab/>"
       "<w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p>", "a\tb\nc"},
      {"white space between elements is dropped", "<w:p>\n  <w:r>\n    <w:t>x</w:t>\n  </w:r>\n</w:p>", "x"},
      {"paragraphs separated by a blank line", "<w:p><w:t>one</w:t></w:p><w:p><w:t>two</w:t></w:p>", "one\n\ntwo"},
      {"empty paragraphs add nothing", "<w:p></w:p><w:p><w:t>  </w:t></w:p><w:p><w:t>only</w:t></w:p><w:p/>", "only"},
      {"entities resolved", "<w:p><w:t>a &amp; b &#x263A;</w:t></w:p>", "a & b \u263A"},
      {"a text with an unknown entity is dropped, the rest is read",
       "<w:p><w:t>x &nbsp; y</w:t><w:t>kept</w:t></w:p><w:p><w:t>after</w:t></w:p>", "kept\n\nafter"},
      {"every element's text counts", "<w:p><w:x>field</w:x><w:t>run</w:t></w:p>", "fieldrun"},
      {"text outside a paragraph joins the next", "<w:t>lead</w:t><w:p><w:t>para</w:t></w:p>", "leadpara"},
      {"text after the last paragraph is dropped", "<w:p><w:t>kept</w:t></w:p><w:t>tail</w:t>", "kept"},
      {"a comment splits a text event", "<w:p><w:t> left <!-- c --> right </w:t></w:p>", "left  right"},
      {"CDATA is text", "<w:p><w:t><![CDATA[ <raw> ]]></w:t></w:p>", "<raw>"},
  };
  for (const auto& c : cases) {
    // kOpen opens the body, so each case appends the matching closing tags to form a whole
    // document.
    const std::string xml = kOpen + c.body + "</w:body></w:document>";
    EXPECT_EQ(docx_text_from_xml(xml), c.expected) << c.name;
    // The declaration Word and pandoc write marks the document standalone.
    EXPECT_EQ(docx_text_from_xml("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + xml),
              c.expected) << c.name << ", after a declaration";
  }
}

TEST(DocxText, MalformedXmlKeepsTheParagraphsBeforeIt) {
  // The mismatched end tag </w:q> stops parsing inside the second paragraph, so only the paragraph
  // already closed, "first", is kept.
  EXPECT_EQ(docx_text_from_xml(std::string(kOpen) + "<w:p><w:t>first</w:t></w:p><w:p><w:t>second</w:t></w:q>"),
            "first");
}

TEST(DocxText, RefusesADocumentTypeDeclaration) {
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<w:document><w:p><w:t>&b;</w:t></w:p><w:p><w:t>plain</w:t></w:p></w:document>";
  // Any document type declaration gives no text at all, even from the "plain" paragraph, which
  // uses no entity.
  EXPECT_EQ(docx_text_from_xml(bomb), "");
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE d SYSTEM \"file:///etc/passwd\"><w:document><w:p><w:t>plain</w:t></w:p>"
      "</w:document>";
  // A declaration naming an outside file is refused the same way, before anything in the body is
  // read.
  EXPECT_EQ(docx_text_from_xml(external), "");
}

TEST(DocxText, ReadsTheDocumentEntryOfTheArchive) {
  TempDir dir;
  write_docx(dir.path() / "a.docx", docx_document({{"Quarterly ", "report"}, {"second paragraph"}}));
  // docx_document gives each inner list as one paragraph of runs, so "Quarterly " and "report"
  // join into one line.
  EXPECT_EQ(extract_docx_text(dir.path() / "a.docx"), "Quarterly report\n\nsecond paragraph");

  write_zip(dir.path() / "no-document.docx", {{"word/other.xml", "<w:p><w:t>x</w:t></w:p>"}});
  // An archive without word/document.xml gives empty text, not an error.
  EXPECT_EQ(extract_docx_text(dir.path() / "no-document.docx"), "");
  write_docx(dir.path() / "latin1.docx", std::string(kOpen) + "<w:p><w:t>caf\xE9</w:t></w:p></w:body></w:document>");
  // The byte \xE9 on its own is not valid UTF-8, and such a document yields no text at all rather
  // than the text around the bad byte.
  EXPECT_EQ(extract_docx_text(dir.path() / "latin1.docx"), "");
}

TEST(ZipEntry, StopsAtTheLimitsOfWhatAnEntryExpandsTo) {
  TempDir dir;
  std::string varied;
  // The running product mod 10007 gives numbers that do not repeat in short cycles, so the text
  // reaches 4000 bytes or more. It is stored, so its ratio is 1, and only the size limit can stop
  // it.
  for (int i = 0; varied.size() < 4000; ++i) varied += std::to_string(i * 7919 % 10007) + " ";
  write_zip(dir.path() / "a.zip", {{"plain.txt", varied, ZipMethod::stored},
                                   {"packed.txt", std::string(3000, 'x'), ZipMethod::zstd}});
  const platform::EntryLimits small{.max_bytes = 3500, .max_ratio = 20, .ratio_after_bytes = 1000};
  // plain.txt expands to at least 4000 bytes, which is past max_bytes 3500.
  EXPECT_FALSE(read_zip_entry(dir.path() / "a.zip", "plain.txt", small)) << "past the size";
  // packed.txt is 3000 bytes, under the size limit, but zstd packs its repeated byte far better
  // than 20 to 1, and it passes 1000 bytes.
  EXPECT_FALSE(read_zip_entry(dir.path() / "a.zip", "packed.txt", small)) << "past the ratio";
  // With the threshold at 3000 bytes, the 3000 expanded bytes never pass it, so the ratio is never
  // checked and the entry reads whole.
  EXPECT_EQ(read_zip_entry(dir.path() / "a.zip", "packed.txt", {.max_bytes = 3500, .max_ratio = 20, .ratio_after_bytes = 3000}).value(),
            std::string(3000, 'x')) << "the ratio counts only past its threshold";
  // The default limits allow the 4000-byte stored entry.
  EXPECT_EQ(read_zip_entry(dir.path() / "a.zip", "plain.txt").value(), varied);
}

TEST(DocxText, ReadsADocumentThatPacksBetterThanAHundredToOne) {
  TempDir dir;
  // Many short status lines, as a generated report has them.
  const char* statuses[] = {"ok", "ok", "ok", "retry", "ok", "failed", "ok", "ok"};
  std::vector<std::vector<std::string>> lines;
  // There are 40,000 paragraphs, cycling through the eight statuses, so line i holds statuses[i %
  // 8].
  for (int i = 0; i < 40'000; ++i) lines.push_back({std::string("status ") + statuses[i % 8]});
  const std::string xml = docx_document(lines);
  write_docx(dir.path() / "report.docx", xml);
  const auto packed = std::filesystem::file_size(dir.path() / "report.docx");
  // The XML must be over 1 MiB, so that a ratio check past any small threshold would apply to it.
  ASSERT_GT(xml.size(), 1u << 20);
  // A packed size under 1/100 of the XML ensures that the default limits used by extract_docx_text
  // read past this ratio.
  ASSERT_GT(xml.size(), 100 * packed) << "the fixture must pack past the ratio";

  const std::string text = extract_docx_text(dir.path() / "report.docx");
  // The first four paragraphs are statuses 0 to 3, and the last three are 37,997 to 37,999, that
  // is statuses 5, 6 and 7.
  EXPECT_TRUE(text.starts_with("status ok\n\nstatus ok\n\nstatus ok\n\nstatus retry")) << text.substr(0, 80);
  // The message prints at most the last 80 characters, so a text shorter than that cannot index
  // before its start.
  EXPECT_TRUE(text.ends_with("status failed\n\nstatus ok\n\nstatus ok")) << text.substr(text.size() - std::min<std::size_t>(text.size(), 80));
}

TEST(PdfText, ReadsColumnsInReadingOrder) {
  TempDir dir;
  write_two_column_pdf(dir.path() / "cols.pdf", {"alpha first line", "alpha second line", "alpha third line"},
                       {"omega first line", "omega second line", "omega third line"});
  auto text = extract_pdf_text(dir.path() / "cols.pdf");
  ASSERT_TRUE(text) << text.error();
  const auto a1 = text->find("alpha first line");
  const auto a3 = text->find("alpha third line");
  const auto o1 = text->find("omega first line");
  ASSERT_NE(a1, std::string::npos) << *text;
  ASSERT_NE(o1, std::string::npos) << *text;
  // All three left lines come before the right column's first line, so the columns are read one
  // after the other, not line by line across the page.
  EXPECT_LT(a3, o1) << "the left column is read whole before the right one:\n" << *text;
}

// A small file may stand for far more work than its size: pages, text and time are bounded, and
// a document past any bound gives no text at all.
TEST(PdfText, ADocumentOverItsBudgetFails) {
  TempDir dir;
  const auto pdf = dir.path() / "three.pdf";
  write_pdf_pages(pdf, {"page one walrus", "page two narwhal", "page three kraken"});
  // With the default limits the three pages are read, and their text length sets the "text" bound
  // below.
  auto whole = extract_pdf_text(pdf);
  ASSERT_TRUE(whole) << whole.error();
  for (const char* line : {"page one walrus", "page two narwhal", "page three kraken"}) {
    EXPECT_NE(whole->find(line), std::string::npos) << *whole;
  }
  struct Case {
    const char* name;
    platform::PdfLimits limits;
    const char* reason;
  };
  // The limits are, in order, the page count, the text length and the time. Each case sets one
  // below what the document needs: 2 pages for 3, one byte less than the whole text, and no time
  // at all.
  const Case cases[] = {
      {"pages", {2, 1 << 20, std::chrono::seconds(60)}, "3 pages, more than 2"},
      {"text", {10, whole->size() - 1, std::chrono::seconds(60)}, "text is too long"},
      {"time", {10, 1 << 20, std::chrono::milliseconds(0)}, "takes too long"},
  };
  for (const Case& c : cases) {
    auto text = extract_pdf_text(pdf, c.limits);
    ASSERT_FALSE(text) << c.name;
    EXPECT_NE(text.error().find(c.reason), std::string::npos) << c.name << ": " << text.error();
  }
  // Bounds equal to what the document needs are still met, so each limit fails only when it is
  // exceeded.
  const platform::PdfLimits exact{3, whole->size(), std::chrono::seconds(60)};
  EXPECT_TRUE(extract_pdf_text(pdf, exact)) << "a document at its bounds is read";
}

// One page alone can hold its reader for minutes and take gigabytes (100,000 placed words: 170 MB
// and over a minute here), and nothing between pages stops it: the reader runs in a process of
// its own, stopped inside the page at the budget, with the reason as the document's failure.
TEST(PdfText, ASinglePageOverTheTimeOrMemoryBudgetIsStopped) {
  TempDir dir;
  const auto pdf = dir.path() / "crowded.pdf";
  // The 100,000 words are placed on one page, so the page count and the time between pages cannot
  // stop it.
  write_crowded_pdf_page(pdf, 100'000);
  struct Case {
    const char* name;
    platform::PdfLimits limits;
    const char* reason;
  };
  const Case cases[] = {
      {"time", {.max_time = std::chrono::milliseconds(300)}, "takes too long"},
      {"memory", {.max_time = std::chrono::seconds(600), .max_memory = 96ull << 20}, "needs more memory"},
  };
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' shadow memory takes terabytes of address space, so a sanitized reader has no
    // memory limit to pass.
    if (c.limits.max_memory != platform::PdfLimits{}.max_memory) continue;
#endif
    auto text = extract_pdf_text(pdf, c.limits);
    ASSERT_FALSE(text) << c.name;
    EXPECT_NE(text.error().find(c.reason), std::string::npos) << c.name << ": " << text.error();
  }
  // The reader that stopped takes nothing of the next document's.
  write_pdf_pages(dir.path() / "next.pdf", {"the next document"});
  // A reader opened after a stopped one must read a plain document with default limits.
  auto next = extract_pdf_text(dir.path() / "next.pdf");
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(next->find("the next document"), std::string::npos) << *next;
}

TEST(PdfText, FailsOnWhatIsNotAPdf) {
  TempDir dir;
  // The PDF header comes only after 4096 other bytes, so the file does not start as a PDF and must
  // fail.
  std::ofstream(dir.path() / "junk.pdf") << std::string(4096, '\x7f') << "%PDF-1.4 garbage";
  EXPECT_FALSE(extract_pdf_text(dir.path() / "junk.pdf"));
  write_two_column_pdf(dir.path() / "whole.pdf", {"a"}, {"b"});
  // Cutting a valid PDF to its first 200 bytes drops its end, and such a file must fail rather
  // than give partial text.
  std::filesystem::resize_file(dir.path() / "whole.pdf", 200);
  EXPECT_FALSE(extract_pdf_text(dir.path() / "whole.pdf"));
}

}  // namespace
}  // namespace tallowby::testing
