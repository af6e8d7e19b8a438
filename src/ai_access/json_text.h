// JSON string text as the service requests write it: only the quotation mark, the backslash and
// control characters escaped (\b \t \n \f \r, else \u00xx), everything else unchanged.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/crypto.h"
#include "support/json_text.h"

namespace tallowby::ai_access {

// Appends the quoted string, for bodies that carry secrets.
void append_json_string(support::SecureBuffer& out, std::string_view text);

// The bytes one byte of UTF-8 text takes inside a JSON string.
inline std::size_t json_escaped_size(unsigned char byte) {
  if (!support::needs_json_escape(byte)) return 1;
  std::array<char, 6> buffer;
  return support::json_escape(byte, buffer).size();
}

}  // namespace tallowby::ai_access
