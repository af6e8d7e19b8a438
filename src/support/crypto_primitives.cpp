// What the crypto helpers take from OpenSSL: SHA-256, constant-time comparison and standard
// base64. Kept apart so that a process can start without libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "support/crypto.h"

namespace tallowby::support {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::array<unsigned char, 32> sha256(std::span<const std::string_view> parts) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  for (std::string_view part : parts) {
    // Empty parts are skipped, so the possibly null data() of an empty view never reaches OpenSSL;
    // they add nothing to the digest.
    if (!part.empty() && EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
      throw std::runtime_error("SHA-256 failed");
    }
  }
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  // A length other than 32 counts as failure, so a part-filled array is never returned.
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Only the length shows in the timing; equal-length inputs are compared without an early exit.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64(std::span<const unsigned char> bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 5 bytes take 4*2+1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // n leaves out the NUL, so the padded text alone remains (8 characters for 5 bytes).
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tallowby::support
