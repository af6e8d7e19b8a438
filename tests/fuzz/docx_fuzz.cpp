// A DOCX file: the input is the archive, read by the real archive reader and the XML reader.
#include "fuzz_input.h"
#include "library/sources/extract/docx.h"
#include "platform/linux/linux_documents.h"
#include "platform/linux/linux_source_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tallowby::fuzz::InputFile file(".docx");
  tallowby::platform::linux_os::LinuxDocuments documents;
  auto opened = tallowby::platform::linux_os::LinuxSourceFiles().open_file(file.write(tallowby::fuzz::as_text(data, size)));
  if (opened) (void)tallowby::library::extract::extract_docx_text(documents, **opened);
  return 0;
}
