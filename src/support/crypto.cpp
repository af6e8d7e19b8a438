// SHA-256 through OpenSSL's EVP interface, base64url, random bytes and wiping.
#include "support/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "platform/system.h"

namespace tallowby::support {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) {
  // capacity() covers the in-object buffer of short strings as well as heap blocks.
  wipe(text.data(), text.capacity());
  text.clear();
}

std::optional<SecureBuffer> random_bytes(platform::System& system, std::size_t count) {
  SecureBuffer out;
  out.resize(count);
  if (!system.random_bytes(std::as_writable_bytes(std::span(out.data(), out.size())))) return std::nullopt;
  return out;
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  return digest;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

template <class Out>
void encode_base64url(std::span<const unsigned char> bytes, Out& out) {
  std::size_t i = 0;
  auto put = [&](char c) { out.append(std::string_view(&c, 1)); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = bytes[i] << 16;
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
  }
}

}  // namespace

std::string base64url(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  encode_base64url(bytes, out);
  return out;
}

SecureString base64url_secure(std::span<const unsigned char> bytes) {
  SecureString out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  encode_base64url(bytes, out);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tallowby::support
