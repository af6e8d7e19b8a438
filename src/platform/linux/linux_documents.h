// Document text: PDF pages read by poppler in a helper process of bounded time and memory
// (tallowby-pdf-text), ZIP entries by libarchive.
#pragma once

#include "platform/documents.h"

namespace tallowby::platform::linux_os {

class LinuxDocuments final : public Documents {
 public:
  support::Result<std::string> pdf_text(const ReadableFile& file, const PdfLimits& limits) override;
  support::Status<> stream_zip_entry(const ReadableFile& archive, std::string_view entry_name,
                                     const EntryLimits& limits,
                                     const std::function<void(std::string_view)>& consume) override;
};

}  // namespace tallowby::platform::linux_os
