// The text of a PDF file in reading order (columns one after the other, not side by side).
#pragma once

#include <filesystem>
#include <string>

#include "support/result.h"

namespace tallowby::library::extract {

// The pages' texts, one after the other; a failure when the file is not a readable PDF.
// Only the text is read: no script, action or link of the document is run or followed.
support::Result<std::string> extract_pdf_text(const std::filesystem::path& path);

}  // namespace tallowby::library::extract
