// Wiping, random bytes and base64url, each on the C library alone: a process that never needs a
// digest never loads libcrypto for them.
#include "support/crypto.h"

#include <string.h>

#include "support/hex.h"

namespace tallowby::support {

// The C library's own: no library to load first, so a buffer is wiped also in a process that
// never needed libcrypto, and the compiler may not drop it as a dead store.
void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void wipe(std::string& text) {
  // capacity() covers the in-object buffer of short strings as well as heap blocks.
  wipe(text.data(), text.capacity());
  text.clear();
}

std::optional<SecureBuffer> random_bytes(RandomSource& source, std::size_t count) {
  SecureBuffer out;
  out.resize(count);
  if (!source.random_bytes(std::as_writable_bytes(std::span(out.data(), out.size())))) return std::nullopt;
  return out;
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

std::string lower_hex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) append_hex_byte(out, byte, HexCase::lower);
  return out;
}

}  // namespace tallowby::support
