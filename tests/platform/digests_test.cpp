// The digests on libcrypto against published vectors: SHA-256 (FIPS 180-2 examples) whole and
// in parts, standard base64 (RFC 4648 section 10), and the constant-time comparison.
#include "platform/linux/openssl_digests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crypto.h"

namespace tallowby::platform::linux_os {
namespace {

// Renders the digest as hex text so it compares directly with the published vectors and prints
// readably when a check fails.
std::string hex(const Sha256Digest& digest) { return support::lower_hex(digest); }

TEST(OpenSslDigests, Sha256OfKnownTexts) {
  const OpenSslDigests digests;
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Only the first 60 characters label a failure, so the million-'a' text does not flood the
  // output.
  for (const auto& row : cases) EXPECT_EQ(hex(digests.sha256(row.text)), row.digest) << row.text.substr(0, 60);
}

TEST(OpenSslDigests, PartsHashAsTheirConcatenation) {
  const OpenSslDigests digests;
  // The 56-byte text needs two 64-byte blocks, since padding adds at least 9 bytes (56 + 9 = 65).
  const char* kTwoBlocks = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  // Cut inside a 64-byte block, at its edge, and with empty parts between.
  const std::vector<std::vector<std::string_view>> splits = {
      {"abcdbcdecdefdefgefghfghighijhijk", "ijkljklmklmnlmnomnopnopq"},
      {"", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", ""},
      {"a", "", "bcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
  };
  // Every split must give the digest of the whole text, so the parts are hashed as one continuous
  // stream with nothing between them and empty parts adding nothing.
  for (const auto& parts : splits) EXPECT_EQ(hex(digests.sha256(parts)), kTwoBlocks) << parts.size() << " parts";
  // An empty list of parts hashes like the empty text, the first vector of the test above.
  EXPECT_EQ(hex(digests.sha256(std::span<const std::string_view>())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(OpenSslDigests, StandardBase64WithPadding) {
  const OpenSslDigests digests;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The two characters where standard base64 differs from base64url, and a NUL byte.
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : cases) {
    // base64 takes bytes, so each string's characters are viewed as uint8_t, and the explicit size
    // keeps the embedded NUL; for 0xFB 0xFF 0x00 the six-bit groups are 62, 63, 60 and 0, which
    // give '+', '/', '8' and 'A'.
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(digests.base64(span), text) << text;
  }
}

TEST(OpenSslDigests, ConstantTimeEqualComparesWholeTexts) {
  const OpenSslDigests digests;
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"abc", "abc", true},
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "xbc", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "a", false},
      // Bytes past a NUL count as well.
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& row : cases) {
    // The rows cover unequal lengths in both orders and a difference after a NUL, so a result of
    // equal needs the same length and every byte the same.
    EXPECT_EQ(digests.constant_time_equal(row.a, row.b), row.equal) << row.a << " | " << row.b;
  }
}

}  // namespace
}  // namespace tallowby::platform::linux_os
