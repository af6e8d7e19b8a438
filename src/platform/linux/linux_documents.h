// Document text with poppler (PDF) and libarchive (ZIP).
#pragma once

#include "platform/documents.h"

namespace tallowby::platform::linux_os {

class LinuxDocuments final : public Documents {
 public:
  support::Result<std::string> pdf_text(const std::filesystem::path& path, const PdfLimits& limits) override;
  support::Status<> stream_zip_entry(const std::filesystem::path& archive_path, std::string_view entry_name,
                                     const EntryLimits& limits,
                                     const std::function<void(std::string_view)>& consume) override;
};

}  // namespace tallowby::platform::linux_os
