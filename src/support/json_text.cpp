#include "support/json_text.h"

#include <charconv>

#include "support/json.h"
#include "support/text.h"

namespace tallowby::support {

namespace {

// Bytes a JSON string cannot hold as they are: quote, backslash and control characters.
constexpr bool needs_escape(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

void append_escape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Stored text is well-formed; the rare text that is not takes the general writer's path, so
  // that its replacement characters fall exactly where that writer puts them.
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii && !is_valid_utf8(text)) {
    out += dump_compact(Json(std::string(text)));
    return;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!needs_escape(b)) continue;
    out.append(text.data() + run, i - run);
    append_escape(out, b);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_json_int(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace tallowby::support
