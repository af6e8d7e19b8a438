// Text extraction from PDF files and ZIP archives (DOCX), with poppler and libarchive.
#include "platform/linux/linux_documents.h"
#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {
namespace {

constexpr DocumentsModule kTable{
    []() -> std::unique_ptr<Documents> { return std::make_unique<LinuxDocuments>(); },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::DocumentsModule* tallowby_documents_module() {
  return &tallowby::platform::linux_os::kTable;
}
