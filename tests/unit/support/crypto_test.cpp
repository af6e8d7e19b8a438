// Base64url, hex, random bytes through the system, wiping and the RFC 3339 reader.
#include "support/crypto.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/fake/fake_system.h"
#include "support/rfc3339.h"

namespace tallowby::support {
namespace {

TEST(Crypto, Base64url) {
  // Unpadded: 1, 2 and 3 bytes give 2, 3 and 4 characters, and the bytes FB FF split into the
  // indices 62, 63 and 60, which this alphabet writes as -, _ and 8.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64url(in), out) << in;
  // A SHA-256 digest, as a verifier's challenge carries it: 43 characters, no padding.
  const std::string digest =
      "\xe3\xb0\xc4\x42\x98\xfc\x1c\x14\x9a\xfb\xf4\xc8\x99\x6f\xb9\x24"
      "\x27\xae\x41\xe4\x64\x9b\x93\x4c\xa4\x95\x99\x1b\x78\x52\xb8\x55";
  // 32 bytes are 256 bits, and ceil(256 / 6) = 43 characters, with no = padding.
  EXPECT_EQ(base64url(digest), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  // base64url_secure takes raw bytes and returns a buffer viewed as text; it must match the plain
  // version character for character.
  EXPECT_EQ(base64url_secure(bytes).view(), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(Crypto, LowerHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {std::string(1, '\0'), "00"}, {"\x0f\xa0\xff", "0fa0ff"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lower_hex(std::span(reinterpret_cast<const unsigned char*>(in.data()), in.size())), out) << out;
  }
}

TEST(Crypto, RandomBytesComeFromTheSystem) {
  platform::fake::FakeSystem system;
  // random_bytes gives exactly the count asked for, and a failing system source makes it return no
  // value instead of bytes.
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
  // clear must zero the whole reserved block, at least 64 bytes, not only the 16 written.
  buffer.clear();
  // The block stays owned by the buffer after clear(), so reading it is defined.
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(block[i], '\0') << i;
  EXPECT_TRUE(buffer.empty());

  std::string text = "short";
  // wipe empties the string and leaves zeros where its five characters were.
  wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(text.data(), 5), std::string(5, '\0'));
}

// The instant the date library gives for a UTC calendar time, with `nanos` into its second.
UtcInstant utc(std::chrono::sys_seconds at, std::uint32_t nanos = 0) {
  // seconds counts from the Unix epoch and is negative before 1970, with nanos always added
  // forward within that second.
  return UtcInstant{at.time_since_epoch().count(), nanos};
}

TEST(Rfc3339, ReadsDateTimesAsUtcInstants) {
  using namespace std::chrono;
  // 2026-05-01 10:00 UTC, which the first rows reach through different zones: 12:00 at +02:00 less
  // two hours, 09:30 at -00:30 plus half an hour.
  const sys_seconds base = sys_days{year{2026} / 5 / 1} + hours{10};
  const std::pair<const char*, UtcInstant> valid[] = {
      {"2026-05-01T10:00:00Z", utc(base)},
      {"2026-05-01t10:00:00z", utc(base)},
      {"2026-05-01T12:00:00+02:00", utc(base)},
      {"2026-05-01T09:30:00-00:30", utc(base)},
      {"2026-05-01T10:00:00.25Z", utc(base, 250'000'000)},
      {"2026-05-01T10:00:00.123456789Z", utc(base, 123'456'789)},
      {"2026-05-01T10:00:00.1234567891Z", utc(base, 123'456'789)},
      // The whole range of the format, far outside what a count of nanoseconds holds.
      {"9999-12-31T23:59:59Z", utc(sys_days{year{9999} / 12 / 31} + hours{23} + minutes{59} + seconds{59})},
      {"9999-12-31T23:59:59.999999999-23:59",
       utc(sys_days{year{10000} / 1 / 1} + hours{23} + minutes{58} + seconds{59}, 999'999'999)},
      {"1500-01-01T00:00:00Z", utc(sys_days{year{1500} / 1 / 1})},
      {"0000-01-01T00:00:00+23:59", utc(sys_days{year{-1} / 12 / 31} + minutes{1})},
      {"1677-09-21T00:12:43Z", utc(sys_days{year{1677} / 9 / 21} + minutes{12} + seconds{43})},
      {"2262-04-11T23:47:17Z", utc(sys_days{year{2262} / 4 / 11} + hours{23} + minutes{47} + seconds{17})},
      // A leap second ends a month in UTC and is the instant the next month begins.
      {"2016-12-31T23:59:60Z", utc(sys_days{year{2017} / 1 / 1})},
      {"2016-12-31T23:59:60.5Z", utc(sys_days{year{2017} / 1 / 1}, 500'000'000)},
      {"2016-12-31T18:59:60-05:00", utc(sys_days{year{2017} / 1 / 1})},
      {"2015-07-01T01:29:60+01:30", utc(sys_days{year{2015} / 7 / 1})},
  };
  // Digits past the ninth are cut, not rounded (.1234567891 reads as 123456789), and an offset is
  // subtracted, so 0000-01-01 00:00 at +23:59 is 00:01 on the last day of year -1.
  for (const auto& [text, instant] : valid) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->seconds, instant.seconds) << text;
    EXPECT_EQ(parsed->nanoseconds, instant.nanoseconds) << text;
  }
  // 23:59:60 is accepted only where it falls on the last minute of a month in UTC: 23:58:60,
  // December 30 and 23:59:60 at +01:00 (22:59:60 UTC) are refused.
  for (const char* text : {"", "2026-05-01", "2026-05-01T10:00:00", "2026-05-01 10:00:00Z", "2026-5-01T10:00:00Z",
                           "2026-02-30T10:00:00Z", "2026-05-01T10:00:00+0200", "2026-05-01T10:00:00.Z",
                           "2026-05-01T10:00:00Zjunk", "tomorrow", "2026-13-01T10:00:00Z", "2026-05-01T24:00:00Z",
                           "2026-05-01T10:60:00Z", "2026-05-01T10:00:61Z", "2026-05-01T10:00:00+24:00",
                           "2026-05-01T10:00:00+02:60", "10000-01-01T00:00:00Z", "2016-12-31T23:58:60Z",
                           "2016-12-30T23:59:60Z", "2016-12-31T23:59:60+01:00", "-001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(Rfc3339, InstantsOrderAcrossTheWholeRange) {
  // 1969-12-31T23:59:59.999999999 reads as seconds -1 with 999999999 nanoseconds, so it orders
  // before the epoch only if seconds are compared first; the leap second sorts after the .5 before
  // it.
  const char* ascending[] = {"0000-01-01T00:00:00+23:59", "1500-01-01T00:00:00Z", "1969-12-31T23:59:59.999999999Z",
                             "1970-01-01T00:00:00Z",      "2016-12-31T23:59:59.5Z", "2016-12-31T23:59:60Z",
                             "2016-12-31T23:59:60.5Z",    "9999-12-31T23:59:59Z"};
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    auto earlier = parse_rfc3339(ascending[i - 1]);
    auto later = parse_rfc3339(ascending[i]);
    ASSERT_TRUE(earlier && later) << ascending[i];
    EXPECT_LT(*earlier, *later) << ascending[i - 1] << " < " << ascending[i];
  }
}

}  // namespace
}  // namespace tallowby::support
