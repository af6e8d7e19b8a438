// Fingerprints of what was read: the SHA-256 digest of a text, and the target token that ties a
// capture to its field and the text before its caret.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/accessibility.h"

namespace tallowby::glint {

using TextDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the text's UTF-8 bytes.
TextDigest text_digest(std::string_view text);

// 64 lower-case hex digits of SHA-256 over the process id (4 bytes, little-endian), the element's
// name and class name (nothing for one that cannot be read) and the prefix digest.
std::string compute_target_token(std::uint32_t process_id, const platform::Element& element,
                                 const TextDigest& prefix_digest);

}  // namespace tallowby::glint
