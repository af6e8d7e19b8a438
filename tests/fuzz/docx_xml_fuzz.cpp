// A DOCX file's document XML: the input is the archive entry itself, handed over in pieces as the
// archive reader hands it, so that the XML reader sees every split of the text.
#include <algorithm>

#include "fuzz_input.h"
#include "library/sources/extract/docx.h"

namespace {

class EntryOfInput final : public tallowby::platform::Documents {
 public:
  explicit EntryOfInput(std::string_view entry) : entry_(entry) {}
  tallowby::support::Result<std::string> pdf_text(const tallowby::platform::ReadableFile&,
                                                  const tallowby::platform::PdfLimits&) override {
    return tallowby::support::fail("no PDF here");
  }
  tallowby::support::Status<> stream_zip_entry(const tallowby::platform::ReadableFile&, std::string_view,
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

// The entry is the input itself: no file stands behind it.
class NoFile final : public tallowby::platform::ReadableFile {
 public:
  std::int64_t modified_seconds() const override { return 0; }
  std::optional<std::uint64_t> size() const override { return std::nullopt; }
  tallowby::support::Result<std::size_t> read(std::span<char>) override { return std::size_t{0}; }
  std::optional<std::filesystem::path> location() const override { return std::nullopt; }
  std::intptr_t native_handle() const override { return -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EntryOfInput documents(tallowby::fuzz::as_text(data, size));
  (void)tallowby::library::extract::extract_docx_text(documents, NoFile());
  return 0;
}
