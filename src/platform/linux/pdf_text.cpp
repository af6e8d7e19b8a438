#include "platform/linux/linux_documents.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

namespace tallowby::platform::linux_os {

using support::fail;
using support::Result;

namespace {

constexpr char kPageSeparator = '\n';

// A damaged file makes the reader print hundreds of lines; a failure reaches us as a value.
void silence_reader_messages() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

Result<std::string> LinuxDocuments::pdf_text(const std::filesystem::path& path) {
  silence_reader_messages();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc) return fail("not a readable PDF file");
  if (doc->is_locked()) return fail("the PDF file is encrypted");
  const int pages = doc->pages();
  if (pages <= 0) return fail("the PDF file has no pages");

  std::string text;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 =
        page->text(page->page_rect(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (!text.empty()) text.push_back(kPageSeparator);
    text.append(utf8.begin(), utf8.end());
  }
  return text;
}

}  // namespace tallowby::platform::linux_os
