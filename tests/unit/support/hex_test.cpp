// Hex digits against the C library's own formatting, and read back.
#include "support/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tallowby::support {
namespace {

TEST(Hex, EveryByteWritesAsPrintfDoesAndReadsBack) {
  // Each of the 256 byte values is checked against snprintf's %02x and %02X, and percent-encoding
  // uses the upper-case digits.
  for (unsigned value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    char lower[3];
    char upper[3];
    std::snprintf(lower, sizeof lower, "%02x", value);
    std::snprintf(upper, sizeof upper, "%02X", value);
    std::string written;
    append_hex_byte(written, byte, HexCase::lower);
    EXPECT_EQ(written, lower);
    written.clear();
    append_hex_byte(written, byte, HexCase::upper);
    EXPECT_EQ(written, upper);
    written.clear();
    append_percent_encoded(written, byte);
    EXPECT_EQ(written, std::string("%") + upper);
    for (const char* digits : {lower, upper}) {
      EXPECT_EQ(hex_value(digits[0]) * 16 + hex_value(digits[1]), static_cast<int>(value)) << digits;
    }
  }
}

TEST(Hex, OnlyHexDigitsHaveAValue) {
  // Every char value is tried, negative ones included where char is signed, and only the 22 hex
  // digits may give a non-negative value.
  for (int c = -128; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    const bool digit = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    EXPECT_EQ(hex_value(ch) >= 0, digit) << c;
  }
}

}  // namespace
}  // namespace tallowby::support
