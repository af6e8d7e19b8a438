// Synthesising the "HTML Format" block from an X11 owner's HTML and source URL.
#include "platform/linux/html_format_block.h"

#include <cstdio>

#include "support/text.h"

namespace tallowby::platform::linux_os {

namespace {

constexpr std::string_view kStartMarker = "<!--StartFragment-->";
constexpr std::string_view kEndMarker = "<!--EndFragment-->";

// Guesses UTF-16LE without a byte-order mark when at least half the odd-indexed bytes are zero: 8
// bytes have 4 such bytes, so 2 zeros pass (2 * 2 >= 8 / 2).
bool looks_like_utf16le(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  // ASCII-heavy markup in UTF-16LE has a zero in every second byte.
  std::size_t zeros = 0;
  for (std::size_t i = 1; i < bytes.size(); i += 2) zeros += bytes[i] == '\0';
  return zeros * 2 >= bytes.size() / 2;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
  };
  // The bound stops before a lone trailing byte, which is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate pairs only when another unit follows: 0xD83D then 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // An unpaired high surrogate becomes U+FFFD, and the unit after it is read on its own in
        // the next round.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A low surrogate with no high one before it, or a high one in the last unit, is replaced
      // too.
      c = 0xFFFD;
    }
    support::append_utf8(out, c);
  }
  return out;
}

std::string header_number(std::size_t value) {
  char buffer[16];
  // Ten zero-padded digits, so a header's length does not depend on its value.
  std::snprintf(buffer, sizeof buffer, "%010zu", value);
  return buffer;
}

// Drops the charset declaration browsers put before the fragment on X11.
std::string_view without_leading_meta(std::string_view html) {
  if (!html.starts_with("<meta")) return html;
  const auto end = html.find('>');
  return end == std::string_view::npos ? html : html.substr(end + 1);
}

}  // namespace

std::string decode_browser_text(std::string_view bytes) {
  // A byte-order mark decides the order and is stripped before decoding.
  if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true);
  if (looks_like_utf16le(bytes)) return utf16_to_utf8(bytes, false);
  return support::to_valid_utf8(bytes);
}

std::optional<std::string> source_url_of(std::string_view decoded) {
  // With no line break, npos makes the whole text the line.
  const auto end = decoded.find_first_of("\r\n");
  std::string_view line = support::trim_white_space(decoded.substr(0, end));
  while (!line.empty() && line.back() == '\0') line.remove_suffix(1);
  // Trailing NUL characters are trimmed above, so a line of only blanks and NULs yields nothing.
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::string html_format_block(std::string_view html, const std::optional<std::string>& source_url) {
  // The body: the owner's HTML as it is when it marks its fragment, else wrapped around it.
  std::string body;
  std::size_t fragment_start = 0;
  std::size_t fragment_end = 0;
  const auto start = html.find(kStartMarker);
  // The end marker counts only after the start marker; without both, the HTML is wrapped.
  const auto end = start == std::string_view::npos ? start : html.find(kEndMarker, start + kStartMarker.size());
  if (end != std::string_view::npos) {
    body = html;
    // Offsets here are into the body; the header length is added later.
    fragment_start = start + kStartMarker.size();
    fragment_end = end;
  } else {
    const std::string_view fragment = without_leading_meta(html);
    body = "<html><body>\r\n" + std::string(kStartMarker);
    fragment_start = body.size();
    body += fragment;
    fragment_end = body.size();
    body += std::string(kEndMarker) + "\r\n</body>\r\n</html>";
  }

  // This pass only measures the headers: without SourceURL they take 13 + 22 + 20 + 26 + 24 = 105
  // bytes, so StartHTML becomes 105.
  std::string headers = "Version:0.9\r\nStartHTML:" + header_number(0) + "\r\nEndHTML:" + header_number(0) +
                        "\r\nStartFragment:" + header_number(0) + "\r\nEndFragment:" + header_number(0) + "\r\n";
  if (source_url) headers += "SourceURL:" + *source_url + "\r\n";
  const std::size_t offset = headers.size();  // the numbers have fixed width, so this is final
  headers = "Version:0.9\r\nStartHTML:" + header_number(offset) + "\r\nEndHTML:" + header_number(offset + body.size()) +
            "\r\nStartFragment:" + header_number(offset + fragment_start) +
            "\r\nEndFragment:" + header_number(offset + fragment_end) + "\r\n";
  // SourceURL goes after the numbered headers in both passes, so offset already counts it.
  if (source_url) headers += "SourceURL:" + *source_url + "\r\n";
  return headers + body;
}

}  // namespace tallowby::platform::linux_os
