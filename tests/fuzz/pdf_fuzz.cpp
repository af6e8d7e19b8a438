// A PDF file's text, as the PDF helper reads it.
#include "fuzz_input.h"
#include "platform/linux/pdf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tallowby::platform::linux_os::read_pdf_text(tallowby::fuzz::as_text(data, size), tallowby::platform::PdfLimits{});
  return 0;
}
