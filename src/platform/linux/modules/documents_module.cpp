// Text extraction from PDF files and ZIP archives (DOCX), with poppler and libarchive.
#include "library/extract/pdf.h"
#include "library/extract/zip.h"
#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {
namespace {

constexpr DocumentsModule kTable{
    library::extract::extract_pdf_text,
    library::extract::stream_zip_entry,
    library::extract::read_zip_entry,
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::DocumentsModule* tallowby_documents_module() {
  return &tallowby::platform::linux_os::kTable;
}
