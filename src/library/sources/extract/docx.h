// The paragraph text of a DOCX file: its "word/document.xml" read as a stream of XML events.
#pragma once

#include <string>

#include "platform/documents.h"

namespace tallowby::library::extract {

// The paragraphs joined by a blank line; empty when the file is not a readable DOCX or its
// document expands past the archive reader's limits. A document with a DOCTYPE gives empty
// text: its entities are never expanded and nothing outside the archive is fetched.
std::string extract_docx_text(platform::Documents& documents, const platform::ReadableFile& file);

}  // namespace tallowby::library::extract
