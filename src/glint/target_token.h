// Fingerprints of what was read: the SHA-256 digest of a text, and the target token that ties a
// capture to its field and the text before its caret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/digests.h"

namespace tallowby::glint {

using TextDigest = platform::Sha256Digest;

// SHA-256 of the text's UTF-8 bytes.
TextDigest text_digest(const platform::Digests& digests, std::string_view text);

// 64 lower-case hex digits of SHA-256 over the process id (4 bytes, little-endian), the element's
// name and class name (nothing for one that cannot be read) and the prefix digest.
std::string compute_target_token(const platform::Digests& digests, std::uint32_t process_id,
                                 const platform::Element& element, const TextDigest& prefix_digest);

}  // namespace tallowby::glint
