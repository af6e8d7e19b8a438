// The digests on OpenSSL's libcrypto: EVP SHA-256, CRYPTO_memcmp and EVP_EncodeBlock.
#pragma once

#include "platform/digests.h"

namespace tallowby::platform::linux_os {

class OpenSslDigests final : public Digests {
 public:
  using Digests::sha256;
  Sha256Digest sha256(std::span<const std::string_view> parts) const override;
  bool constant_time_equal(std::string_view a, std::string_view b) const override;
  std::string base64(std::span<const std::uint8_t> bytes) const override;
};

}  // namespace tallowby::platform::linux_os
