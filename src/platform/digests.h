// Digests and encodings that stand for bytes: SHA-256 over parts, comparison of secrets that
// takes the same time wherever they differ, and standard base64.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallowby::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Digests {
 public:
  virtual ~Digests() = default;

  // The digest of the parts one after another, as of their concatenation: a record of several
  // fields is hashed without being copied into one buffer first.
  virtual Sha256Digest sha256(std::span<const std::string_view> parts) const = 0;
  Sha256Digest sha256(std::string_view bytes) const { return sha256(std::span(&bytes, 1)); }

  // True when the two texts are equal; the time taken depends only on their lengths, so a
  // stored secret cannot be guessed a byte at a time from how long a comparison took.
  virtual bool constant_time_equal(std::string_view a, std::string_view b) const = 0;

  // Standard base64 (RFC 4648 section 4) with padding.
  virtual std::string base64(std::span<const std::uint8_t> bytes) const = 0;
};

}  // namespace tallowby::platform
