// A PDF's page texts read by poppler in this process: the PDF helper's work, and the fuzz
// target's. The program itself never runs it; it starts the helper (pdf_text.cpp).
#pragma once

#include <string>
#include <string_view>

#include "platform/documents.h"
#include "support/result.h"

namespace tallowby::platform::linux_os {

// The helper's file name; it is looked for where the clipboard keeper is.
inline constexpr std::string_view kPdfTextHelperName = "tallowby-pdf-text";

// The pages' texts of the PDF file held in `data`, one line feed between pages; the pages, text
// and time limits are checked between pages. Memory is the helper's to bound.
support::Result<std::string> read_pdf_text(std::string_view data, const PdfLimits& limits);

}  // namespace tallowby::platform::linux_os
