// Digests, base64url, random bytes through the system, wiping and the RFC 3339 reader.
#include "support/crypto.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_system.h"
#include "support/rfc3339.h"

namespace tallowby::support {
namespace {

TEST(Crypto, Sha256AndBase64url) {
  EXPECT_EQ(base64url(sha256("")), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64url(in), out) << in;
  EXPECT_EQ(base64url(sha256("abc")).size(), 43u);
}

TEST(Crypto, RandomBytesComeFromTheSystem) {
  platform::fake::FakeSystem system;
  auto bytes = random_bytes(system, 16);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 16u);
  system.set_random_fails(true);
  EXPECT_FALSE(random_bytes(system, 16).has_value());
}

TEST(Crypto, ClearWipesContentsAndSpareCapacity) {
  SecureBuffer buffer;
  buffer.reserve(64);
  buffer.append("top secret value");
  const char* block = buffer.data();
  const std::size_t capacity = buffer.capacity();
  buffer.clear();
  // The block stays owned by the buffer after clear(), so reading it is defined.
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(block[i], '\0') << i;
  EXPECT_TRUE(buffer.empty());

  std::string text = "short";
  wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(text.data(), 5), std::string(5, '\0'));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(Rfc3339, ReadsDateTimesAsUtcInstants) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 5 / 1} + hours{10};
  const std::pair<const char*, UtcTime> valid[] = {
      {"2026-05-01T10:00:00Z", base},
      {"2026-05-01t10:00:00z", base},
      {"2026-05-01T12:00:00+02:00", base},
      {"2026-05-01T09:30:00-00:30", base},
      {"2026-05-01T10:00:00.25Z", base + milliseconds{250}},
      {"2026-05-01T10:00:00.123456789Z", base + nanoseconds{123456789}},
  };
  for (const auto& [text, instant] : valid) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, instant) << text;
  }
  for (const char* text : {"", "2026-05-01", "2026-05-01T10:00:00", "2026-05-01 10:00:00Z", "2026-5-01T10:00:00Z",
                           "2026-02-30T10:00:00Z", "2026-05-01T10:00:00+0200", "2026-05-01T10:00:00.Z",
                           "2026-05-01T10:00:00Zjunk", "tomorrow"}) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tallowby::support
