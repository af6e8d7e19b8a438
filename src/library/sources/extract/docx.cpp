// Text runs keep their own spaces; tabs and breaks inside a run become white space; text that
// stands between elements is layout, trimmed, and dropped when nothing is left of it.
#include "library/sources/extract/docx.h"

#include <expat.h>

#include <memory>
#include <vector>

#include "support/c_callback_guard.h"
#include "support/text.h"

namespace tallowby::library::extract {

namespace {

constexpr std::string_view kDocumentEntry = "word/document.xml";
constexpr std::string_view kParagraphTag = "w:p";
constexpr std::string_view kRunTag = "w:r";
constexpr std::string_view kRunTextTag = "w:t";
constexpr std::string_view kRunTabTag = "w:tab";
constexpr std::string_view kRunBreakTag = "w:br";
constexpr std::string_view kParagraphSeparator = "\n\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kXmlDeclarationStart = "<?xml";
constexpr std::string_view kXmlDeclarationEnd = "?>";
// Enough for any real declaration; a longer head is handed over as it is.
constexpr std::size_t kMaxDeclarationBytes = 4096;
// Expat takes its input in int-sized pieces.
constexpr std::size_t kParseBlockBytes = 1 << 20;

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

enum class Element { run, run_text, other };

// Expat hands a text over in pieces; one text event is everything between two pieces of markup.
struct ParagraphCollector {
  XML_Parser parser = nullptr;
  std::vector<Element> open_elements;
  std::string pending_text;
  bool pending_unresolved = false;
  std::string paragraph;
  std::vector<std::string> paragraphs;
  bool refused = false;

  bool inside(Element e) const { return !open_elements.empty() && open_elements.back() == e; }

  void end_text_event() {
    if (!pending_unresolved) {
      if (inside(Element::run_text)) {
        paragraph.append(pending_text);
      } else {
        paragraph.append(support::trim_white_space(pending_text));
      }
    }
    pending_text.clear();
    pending_unresolved = false;
  }

  void start_element(std::string_view name) {
    end_text_event();
    if (inside(Element::run)) {
      // Outside a run these names are tab stops and layout, not characters.
      if (name == kRunTabTag) paragraph.push_back('\t');
      if (name == kRunBreakTag) paragraph.push_back('\n');
    }
    open_elements.push_back(name == kRunTag ? Element::run : name == kRunTextTag ? Element::run_text : Element::other);
  }

  void end_element(std::string_view name) {
    end_text_event();
    if (!open_elements.empty()) open_elements.pop_back();
    if (name != kParagraphTag) return;
    const std::string_view text = support::trim_white_space(paragraph);
    if (!text.empty()) paragraphs.emplace_back(text);
    paragraph.clear();
  }
};

ParagraphCollector& collector(void* data) { return *static_cast<ParagraphCollector*>(data); }

// Expat calls the handlers, and an exception (memory running out) must not unwind through it:
// the document is stopped and then gives no text, as a refused one does.
template <class Body>
void handle(void* data, Body&& body) {
  ParagraphCollector& c = collector(data);
  support::guard_c_callback(
      "reading a DOCX document", [&] { body(c); },
      [&c](const std::string&) {
        c.refused = true;
        XML_StopParser(c.parser, XML_FALSE);
      });
}

void on_start(void* data, const XML_Char* name, const XML_Char**) {
  handle(data, [name](ParagraphCollector& c) { c.start_element(name); });
}
void on_end(void* data, const XML_Char* name) {
  handle(data, [name](ParagraphCollector& c) { c.end_element(name); });
}
void on_text(void* data, const XML_Char* text, int len) {
  handle(data, [=](ParagraphCollector& c) { c.pending_text.append(text, static_cast<std::size_t>(len)); });
}
void on_markup(void* data) {
  handle(data, [](ParagraphCollector& c) { c.end_text_event(); });
}
void on_comment(void* data, const XML_Char*) { on_markup(data); }
void on_instruction(void* data, const XML_Char*, const XML_Char*) { on_markup(data); }
// An entity no declaration can resolve: its text is dropped, the document goes on.
void on_skipped_entity(void* data, const XML_Char*, int) { collector(data).pending_unresolved = true; }

// A document type declaration is where entity bombs and external entities live; refuse it.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  ParagraphCollector& c = collector(data);
  c.refused = true;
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

// How many bytes at the end of `bytes` start a UTF-8 sequence that the next piece completes.
std::size_t incomplete_utf8_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    // A byte that starts no sequence is left to the check, which refuses it.
    const std::size_t length = support::utf8_sequence_length(byte);
    return length > back ? back : 0;
  }
  return 0;
}

// The document XML in pieces as the archive hands them over; checked as UTF-8 on the way.
class DocumentReader {
 public:
  DocumentReader() : parser_(XML_ParserCreate("UTF-8")) {
    if (!parser_) {
      stopped_ = true;
      return;
    }
    XML_Parser p = parser_.get();
    collector_.parser = p;
    XML_SetUserData(p, &collector_);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    // An outside DTD that is never loaded: an entity nothing declares is then skipped, not an error.
    XML_UseForeignDTD(p, XML_TRUE);
    XML_SetStartDoctypeDeclHandler(p, on_doctype);
    XML_SetSkippedEntityHandler(p, on_skipped_entity);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    XML_SetCdataSectionHandler(p, on_markup, on_markup);
    XML_SetCommentHandler(p, on_comment);
    XML_SetProcessingInstructionHandler(p, on_instruction);
  }

  void feed(std::string_view piece) {
    check_utf8(piece);
    if (!head_done_) {
      head_.append(piece);
      if (!take_head()) return;
      parse(head_, false);
      head_.clear();
      return;
    }
    parse(piece, false);
  }

  // The text, or empty when the bytes were not UTF-8 or the document was refused.
  std::string finish() {
    if (!head_done_) {
      head_done_ = true;
      parse(head_, false);
    }
    parse({}, true);
    if (!utf8_tail_.empty() || !valid_utf8_ || collector_.refused) return {};
    return join_paragraphs(collector_.paragraphs);
  }

 private:
  void check_utf8(std::string_view piece) {
    if (!valid_utf8_) return;
    std::string bytes = utf8_tail_;
    bytes.append(piece);
    const std::size_t tail = incomplete_utf8_tail(bytes);
    utf8_tail_ = bytes.substr(bytes.size() - tail);
    valid_utf8_ = support::is_valid_utf8(std::string_view(bytes).substr(0, bytes.size() - tail));
  }

  // The XML declaration is not handed to the parser: its standalone mark would make an entity
  // nothing declares end the whole document. The text is read as UTF-8 whatever it names.
  bool take_head() {
    std::string_view rest = head_;
    if (rest.starts_with(kUtf8Bom)) {
      rest.remove_prefix(kUtf8Bom.size());
    } else if (kUtf8Bom.starts_with(rest)) {
      return false;  // too short to tell yet
    }
    if (!rest.starts_with(kXmlDeclarationStart)) {
      if (kXmlDeclarationStart.starts_with(rest)) return false;
      head_done_ = true;
      return true;
    }
    const std::size_t end = rest.find(kXmlDeclarationEnd);
    if (end == std::string_view::npos && head_.size() < kMaxDeclarationBytes) return false;
    if (end != std::string_view::npos) head_.erase(0, head_.size() - rest.size() + end + kXmlDeclarationEnd.size());
    head_done_ = true;
    return true;
  }

  // The stream ends at the first malformed piece; the paragraphs closed before it are kept.
  void parse(std::string_view xml, bool last) {
    if (stopped_) return;
    do {
      const std::string_view piece = xml.substr(0, kParseBlockBytes);
      xml.remove_prefix(piece.size());
      const XML_Bool final_piece = last && xml.empty() ? XML_TRUE : XML_FALSE;
      if (XML_Parse(parser_.get(), piece.data(), static_cast<int>(piece.size()), final_piece) != XML_STATUS_OK) {
        stopped_ = true;
        return;
      }
    } while (!xml.empty());
  }

  Parser parser_;
  ParagraphCollector collector_;
  std::string head_;
  bool head_done_ = false;
  std::string utf8_tail_;
  bool valid_utf8_ = true;
  bool stopped_ = false;
};

}  // namespace

std::string extract_docx_text(platform::Documents& documents, const platform::ReadableFile& file) {
  DocumentReader reader;
  auto read = documents.stream_zip_entry(file, kDocumentEntry, platform::EntryLimits{},
                                         [&reader](std::string_view piece) { reader.feed(piece); });
  std::string text = reader.finish();
  if (!read) return {};
  return text;
}

}  // namespace tallowby::library::extract
