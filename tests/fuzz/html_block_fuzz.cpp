// The clipboard's HTML block: read as the core reads a block an owner offers, and as the block the
// X layer writes from a page's HTML and source URL (the input's first line) is read back.
#include "fuzz_input.h"
#include "library/clips/clip_context.h"
#include "platform/linux/html_format_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowby;
  const std::string_view input = fuzz::as_text(data, size);
  (void)library::parse_cf_html(input);

  const std::string decoded = platform::linux_os::decode_browser_text(input);
  const std::size_t line_end = decoded.find('\n');
  const std::string_view first_line = std::string_view(decoded).substr(0, line_end);
  const std::string_view html =
      line_end == std::string::npos ? std::string_view() : std::string_view(decoded).substr(line_end + 1);
  const auto source_url = platform::linux_os::source_url_of(first_line);
  (void)library::parse_cf_html(platform::linux_os::html_format_block(html, source_url));
  return 0;
}
