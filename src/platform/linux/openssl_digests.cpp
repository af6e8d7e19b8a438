/*
 * Implements the digest operations on libcrypto. SHA-256 hashes a sequence of parts as one
 * continuous stream. Equality is checked in constant time once the lengths match, and base64
 * encodes in a single call. A hashing failure throws std::runtime_error instead of returning a
 * partial digest.
 */
#include "platform/linux/openssl_digests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tallowby::platform::linux_os {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

Sha256Digest OpenSslDigests::sha256(std::span<const std::string_view> parts) const {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  // Parts are fed in order, so {"ab", "c"} hashes like "abc"; empty parts are skipped, which
  // leaves the digest unchanged.
  for (std::string_view part : parts) {
    if (!part.empty() && EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
      throw std::runtime_error("SHA-256 failed");
    }
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check rejects a final result that did not fill the whole digest array.
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

bool OpenSslDigests::constant_time_equal(std::string_view a, std::string_view b) const {
  // Only the content comparison is constant-time; differing lengths return at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string OpenSslDigests::base64(std::span<const std::uint8_t> bytes) const {
  // Four characters for every three bytes begun, and the terminating NUL the call writes.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL, so resizing drops it: 4 bytes give a 9-byte buffer, 8
  // characters and n = 8; empty input gives "".
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tallowby::platform::linux_os
