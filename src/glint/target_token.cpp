#include "glint/target_token.h"

#include "support/crypto.h"

namespace tallowby::glint {

namespace {

std::string_view bytes_of(const void* data, std::size_t size) { return {static_cast<const char*>(data), size}; }

}  // namespace

TextDigest text_digest(const platform::Digests& digests, std::string_view text) { return digests.sha256(text); }

std::string compute_target_token(const platform::Digests& digests, std::uint32_t process_id,
                                 const platform::Element& element, const TextDigest& prefix_digest) {
  const std::uint8_t id_bytes[4] = {
      static_cast<std::uint8_t>(process_id), static_cast<std::uint8_t>(process_id >> 8),
      static_cast<std::uint8_t>(process_id >> 16), static_cast<std::uint8_t>(process_id >> 24)};
  // An unreadable name or class adds nothing.
  const auto name = element.name();
  const auto class_name = element.class_name();
  const std::string_view parts[] = {bytes_of(id_bytes, sizeof id_bytes), name ? std::string_view(*name) : "",
                                    class_name ? std::string_view(*class_name) : "",
                                    bytes_of(prefix_digest.data(), prefix_digest.size())};

  return support::lower_hex(digests.sha256(parts));
}

}  // namespace tallowby::glint
