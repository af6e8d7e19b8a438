// Compact JSON text written piece by piece, for answers too large to hold as a tree first.
// The bytes are those dump_compact writes for the same values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowby::support {

// Appends `text` as a JSON string: quotes, escapes, and ill-formed UTF-8 replaced as
// dump_compact replaces it.
void append_json_string(std::string& out, std::string_view text);

void append_json_int(std::string& out, std::int64_t value);

}  // namespace tallowby::support
