// Compact JSON text written piece by piece, for answers too large to hold as a tree first.
// The bytes are those dump_compact writes for the same values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallowby::support {

class SecureBuffer;

// Bytes a JSON string cannot hold as they are: quote, backslash and control characters.
constexpr bool needs_json_escape(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

// The escape that stands for such a byte (\b \t \n \f \r by name, others as \u00xx, which
// `buffer` holds); the one table every JSON writer of the program uses.
std::string_view json_escape(unsigned char b, std::array<char, 6>& buffer);

// Appends `text` as a JSON string: quotes, escapes, and ill-formed UTF-8 replaced as
// dump_compact replaces it.
void append_json_string(std::string& out, std::string_view text);
// The same bytes into a wiping buffer, for bodies that carry secrets; what passes through
// ordinary memory on the way is wiped too.
void append_json_string(SecureBuffer& out, std::string_view text);

// The bytes one byte of well-formed UTF-8 text takes inside a JSON string.
inline std::size_t json_escaped_size(unsigned char byte) {
  if (!needs_json_escape(byte)) return 1;
  std::array<char, 6> buffer;
  return json_escape(byte, buffer).size();
}

void append_json_int(std::string& out, std::int64_t value);

}  // namespace tallowby::support
