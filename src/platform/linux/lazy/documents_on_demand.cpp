// Text extraction for a command-line start: poppler and libarchive load with the first document.
#include "library/extract/pdf.h"
#include "library/extract/zip.h"
#include "platform/linux/lazy/loaded_module.h"
#include "platform/linux/module_tables.h"

namespace tallowby::library::extract {

using platform::linux_os::DocumentsModule;
using platform::linux_os::module_table;

// The first call in the process opens the documents module and every later call reuses its table;
// a module that cannot be opened throws ModuleMissing out of this function rather than coming back
// as a failed Result, and the next call tries the load again.
support::Result<std::string> extract_pdf_text(const std::filesystem::path& path) {
  return module_table<DocumentsModule>().pdf_text(path);
}

// The limits and the consumer reach the module's own stream_zip_entry unchanged, so how chunks are
// handed to consume is decided there.
support::Status<> stream_zip_entry(const std::filesystem::path& archive_path, std::string_view entry_name,
                                   const EntryLimits& limits, const std::function<void(std::string_view)>& consume) {
  return module_table<DocumentsModule>().stream_zip_entry(archive_path, entry_name, limits, consume);
}

support::Result<std::string> read_zip_entry(const std::filesystem::path& archive_path, std::string_view entry_name,
                                            const EntryLimits& limits) {
  return module_table<DocumentsModule>().read_zip_entry(archive_path, entry_name, limits);
}

}  // namespace tallowby::library::extract
