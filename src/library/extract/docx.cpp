/*
 * Extracts the plain text of a Word document from its "word/document.xml" zip entry, refusing data
 * that is not valid UTF-8. The XML goes through an Expat stream whose handlers feed one
 * ParagraphCollector. Character data builds up in pending_text, and every markup event (tag, CDATA
 * boundary, comment, processing instruction) trims that text and adds it to the current paragraph.
 * Each closing "w:p" moves a non-empty paragraph into the list, and the list is joined with blank
 * lines. A document type declaration stops the parse and yields empty text.
 */
#include "library/extract/docx.h"

#include <expat.h>

#include <memory>
#include <vector>

#include "library/extract/zip.h"
#include "support/text.h"

namespace tallowby::library::extract {

namespace {

constexpr std::string_view kDocumentEntry = "word/document.xml";
// The parser is created without namespace processing, so element names arrive as written, prefix
// included, and are compared literally.
constexpr std::string_view kParagraphTag = "w:p";
constexpr std::string_view kParagraphSeparator = "\n\n";
// Expat takes its input in int-sized pieces.
constexpr std::size_t kParseBlockBytes = 1 << 20;

// Deleter for the unique_ptr, so the parser is freed on every return path of docx_text_from_xml.
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// Expat hands a text over in pieces; one text event is everything between two pieces of markup.
struct ParagraphCollector {
  XML_Parser parser = nullptr;
  std::string pending_text;
  std::string paragraph;
  std::vector<std::string> paragraphs;
  bool refused = false;

  // Trimming each event drops white space that sits only between tags. For example, indentation
  // "\n  " between two runs trims to nothing, and " Hello " becomes "Hello".
  void end_text_event() {
    const std::string_view trimmed = support::trim_white_space(pending_text);
    paragraph.append(trimmed);
    pending_text.clear();
  }

  // The pending text is flushed before the name check, so text that ends right at a closing tag
  // still lands in the paragraph that tag closes.
  void end_element(std::string_view name) {
    end_text_event();
    if (name != kParagraphTag) return;
    // Empty paragraphs are dropped, so runs of blank paragraphs add no extra separators.
    if (!paragraph.empty()) paragraphs.push_back(std::move(paragraph));
    // A moved-from string is only guaranteed to be valid, so it is cleared before it is reused.
    paragraph.clear();
  }
};

// Recovers the collector that docx_text_from_xml registered as Expat's user data.
ParagraphCollector& collector(void* data) { return *static_cast<ParagraphCollector*>(data); }

void on_start(void* data, const XML_Char*, const XML_Char**) { collector(data).end_text_event(); }
void on_end(void* data, const XML_Char* name) { collector(data).end_element(name); }
// Expat may split one stretch of character data across several calls, so the pieces build up until
// the next markup event.
void on_text(void* data, const XML_Char* text, int len) {
  collector(data).pending_text.append(text, static_cast<std::size_t>(len));
}
void on_markup(void* data) { collector(data).end_text_event(); }
void on_comment(void* data, const XML_Char*) { collector(data).end_text_event(); }
void on_instruction(void* data, const XML_Char*, const XML_Char*) { collector(data).end_text_event(); }

// A document type declaration is where entity bombs and external entities live; refuse it.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  ParagraphCollector& c = collector(data);
  c.refused = true;
  // A non-resumable stop makes the current XML_Parse call return an error, which ends the feeding
  // loop.
  XML_StopParser(c.parser, XML_FALSE);
}

std::string join_paragraphs(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const auto& p : paragraphs) {
    if (!text.empty()) text.append(kParagraphSeparator);
    text.append(p);
  }
  return text;
}

}  // namespace

std::string docx_text_from_xml(std::string_view xml) {
  Parser parser(XML_ParserCreate("UTF-8"));
  if (!parser) return {};
  ParagraphCollector c;
  c.parser = parser.get();
  XML_SetUserData(parser.get(), &c);
  // Parameter entities are never parsed, and any doctype is refused by on_doctype.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetCdataSectionHandler(parser.get(), on_markup, on_markup);
  XML_SetCommentHandler(parser.get(), on_comment);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);

  // The stream ends at the first malformed piece; the paragraphs closed before it are kept.
  do {
    // For example, 2.5 MiB of XML is fed as 1, 1 and 0.5 MiB, with only the last piece flagged
    // final. Empty input still makes one final call with nothing in it.
    const std::string_view piece = xml.substr(0, kParseBlockBytes);
    xml.remove_prefix(piece.size());
    const XML_Bool last = xml.empty() ? XML_TRUE : XML_FALSE;
    if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), last) != XML_STATUS_OK) break;
  } while (!xml.empty());
  // A refusal discards every paragraph gathered before it.
  if (c.refused) return {};
  return join_paragraphs(c.paragraphs);
}

std::string extract_docx_text(const std::filesystem::path& path) {
  // A missing entry, a read failure or invalid UTF-8 all give empty text.
  auto xml = read_zip_entry(path, kDocumentEntry);
  if (!xml || !support::is_valid_utf8(*xml)) return {};
  return docx_text_from_xml(*xml);
}

}  // namespace tallowby::library::extract
