// A DOCX file's document XML: the input is the archive entry itself, handed over in pieces as the
// archive reader hands it, so that the XML reader sees every split of the text.
#include <algorithm>

#include "fuzz_input.h"
#include "library/extract/docx.h"

namespace {

class EntryOfInput final : public tallowby::platform::Documents {
 public:
  explicit EntryOfInput(std::string_view entry) : entry_(entry) {}
  tallowby::support::Result<std::string> pdf_text(const std::filesystem::path&, const tallowby::platform::PdfLimits&) override {
    return tallowby::support::fail("no PDF here");
  }
  tallowby::support::Status<> stream_zip_entry(const std::filesystem::path&, std::string_view,
                                               const tallowby::platform::EntryLimits&,
                                               const std::function<void(std::string_view)>& consume) override {
    // The first byte picks the piece size.
    const std::size_t piece = entry_.empty() ? 1 : 1 + static_cast<unsigned char>(entry_[0]) % 64;
    for (std::size_t at = 0; at < entry_.size(); at += piece) consume(entry_.substr(at, piece));
    return tallowby::support::ok();
  }

 private:
  std::string_view entry_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EntryOfInput documents(tallowby::fuzz::as_text(data, size));
  (void)tallowby::library::extract::extract_docx_text(documents, "fuzz.docx");
  return 0;
}
