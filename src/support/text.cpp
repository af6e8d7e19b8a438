// UTF-8 decoding rules of RFC 3629; White_Space from the Unicode PropList.
#include "support/text.h"

#include <cstring>

namespace tallowby::support {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t scalar;
  std::size_t length;  // of the sequence, or of the maximal ill-formed subpart
  bool valid;
};

// Decodes at `pos` without reading past the end. An ill-formed sequence covers its lead byte and
// the continuation bytes that still fit a well-formed sequence: the maximal subpart, which
// becomes one U+FFFD.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const std::size_t sequence = utf8_sequence_length(b0);
  if (sequence == 1) return {b0, 1, true};
  if (sequence == 0) return {kReplacement, 1, false};
  const std::size_t needed = sequence - 1;
  // The lead keeps 5, 4 or 3 bits of the value for a sequence of 2, 3 or 4 bytes.
  char32_t value = b0 & (0x7Fu >> sequence);
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;  // overlong
  if (b0 == 0xED) hi = 0x9F;  // surrogates
  if (b0 == 0xF0) lo = 0x90;  // overlong
  if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    if (pos + length >= s.size()) return {kReplacement, length, false};
    const auto b = static_cast<unsigned char>(s[pos + length]);
    if (b < lo || b > hi) return {kReplacement, length, false};
    value = (value << 6) | (b & 0x3F);
    ++length;
    lo = 0x80;
    hi = 0xBF;
  }
  return {value, length, true};
}

}  // namespace

std::size_t well_formed_length_at(std::string_view text, std::size_t pos) {
  const Decoded d = decode_at(text, pos);
  return d.valid ? d.length : 0;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Runs of ASCII, the common case, eight bytes at a time.
    std::uint64_t eight = 0;
    if (text.size() - pos >= sizeof eight) {
      std::memcpy(&eight, text.data() + pos, sizeof eight);
      if ((eight & 0x8080808080808080ULL) == 0) {
        pos += sizeof eight;
        continue;
      }
    }
    const Decoded d = decode_at(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view take_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      if (seen == max_scalars) return text.substr(0, pos);
      ++seen;
    }
  }
  return text;
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const Decoded d = decode_at(text, pos);
  pos += d.length;
  return d.scalar;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  // PropList.txt White_Space: no library we link exposes this property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Decoded d = decode_at(text, start);
    if (!d.valid || !is_white_space(d.scalar)) break;
    start += d.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // The last sequence begins at most three continuation bytes back; it must end at `end`.
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const Decoded d = decode_at(text, lead);
    if (!d.valid || lead + d.length != end || !is_white_space(d.scalar)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += d.length;
  }
  return out;
}

}  // namespace tallowby::support
