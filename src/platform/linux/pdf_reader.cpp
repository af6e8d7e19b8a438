/*
 * Extracts a PDF's text with poppler. read_pdf_text loads the bytes and refuses a locked document,
 * one with no pages, or one over the page limit. It then walks the pages in order, appending each
 * page's UTF-8 text with a line feed between pages. The time and byte limits are checked between
 * pages, never inside one. Poppler's messages are silenced once per process before the first load.
 */
#include "platform/linux/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <chrono>
#include <climits>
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

Result<std::string> read_pdf_text(std::string_view data, const PdfLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.max_time;
  silence_reader_messages();
  // Poppler takes the length as an int, so a larger size would not survive the cast below.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) return fail("the PDF file is too large");
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return fail("not a readable PDF file");
  if (doc->is_locked()) return fail("the PDF file is encrypted");
  const int pages = doc->pages();
  if (pages <= 0) return fail("the PDF file has no pages");
  if (static_cast<std::uint64_t>(pages) > limits.max_pages) {
    return fail("the PDF file has " + std::to_string(pages) + " pages, more than " + std::to_string(limits.max_pages));
  }

  std::string text;
  for (int i = 0; i < pages; ++i) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("reading the PDF file's text takes too long");
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page poppler cannot create is skipped and adds neither text nor a separator.
    if (!page) continue;
    const poppler::byte_array utf8 =
        page->text(page->page_rect(), poppler::page::non_raw_non_physical_layout).to_utf8();
    // The +1 reserves room for a separator, even on the first page: with max_bytes 10, 4 bytes
    // held and a 5-byte page, 4+5+1=10 still passes.
    if (text.size() + utf8.size() + 1 > limits.max_bytes) return fail("the PDF file's text is too long");
    if (!text.empty()) text.push_back(kPageSeparator);
    text.append(utf8.begin(), utf8.end());
  }
  return text;
}

}  // namespace tallowby::platform::linux_os
