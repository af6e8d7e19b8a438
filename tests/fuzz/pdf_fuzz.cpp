// A PDF file's text, as a folder source reads it.
#include "fuzz_input.h"
#include "platform/linux/linux_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tallowby::fuzz::InputFile file(".pdf");
  tallowby::platform::linux_os::LinuxDocuments documents;
  (void)documents.pdf_text(file.write(tallowby::fuzz::as_text(data, size)), tallowby::platform::PdfLimits{});
  return 0;
}
