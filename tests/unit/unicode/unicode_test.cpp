// The Unicode services on a few characters whose answers are known from the Unicode data.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/text.h"
#include "support/unicode.h"

namespace tallowby::support {
namespace {

TEST(Unicode, FullLowerCaseMapping) {
  const std::pair<std::string, std::string> rows[] = {
      {"ABC xyz", "abc xyz"},
      {"\xc3\x80\xc3\x89", "\xc3\xa0\xc3\xa9"},                     // À É
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},                      // İ becomes i + combining dot
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},     // ΣΑΣ: each sigma on its own
      {"\xe1\xba\x9e", "\xc3\x9f"},                                 // ẞ
      {"\xef\xbc\xa1", "\xef\xbd\x81"},                             // fullwidth A
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(to_lower_full(in), out) << in;
}

TEST(Unicode, AlphabeticAndNumericProperties) {
  struct Row {
    char32_t c;
    bool alphabetic;
    bool numeric;
  };
  const Row rows[] = {
      {U'a', true, false},       {U'\u00e9', true, false},  {U'\u4e2d', true, false},  // 中
      {U'\u216b', true, true},                                                         // Ⅻ, a letter number
      {U'7', false, true},       {U'\u0663', false, true},                             // Arabic-Indic three
      {U'\u00bd', false, true},                                                        // ½
      {U'_', false, false},      {U'-', false, false},      {U'\u3000', false, false},
      {U'\u093f', true, false},  {U'\u0902', true, false},   // Devanagari vowel sign i (Mc), anusvara (Mn)
      {U'\u0e31', true, false},  {U'\u24b6', true, false},   // Thai mai han-akat (Mn), circled A (So)
      {U'\u094d', false, false}, {U'\u0301', false, false},  // virama, combining acute: not Alphabetic
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_alphabetic(row.c), row.alphabetic) << static_cast<unsigned>(row.c);
    EXPECT_EQ(is_numeric(row.c), row.numeric) << static_cast<unsigned>(row.c);
  }
}

TEST(Unicode, Nfkc) {
  const std::pair<std::string, std::string> rows[] = {
      {"\xef\xac\x81le", "file"},           // ﬁ ligature
      {"\xe2\x91\xa0", "1"},                // ①
      {"\xef\xbc\xa1\xef\xbc\xa2", "AB"},   // fullwidth letters
      {"e\xcc\x81", "\xc3\xa9"},            // e + combining acute composes
      {"a\xc2\xa0" "b", "a b"},             // no-break space becomes a space
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(to_nfkc(in), out) << in;
  EXPECT_EQ(to_nfkc("a\xff"), "a\xef\xbf\xbd");
}

TEST(Unicode, SplitsAtEveryWhiteSpaceRun) {
  const auto pieces = split_white_space(" a\xe3\x80\x80" "b  c\xc2\xa0\n");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space(" \t ").empty());
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> rows[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xf0\x9f\x98", "a" + r},                 // a four-byte sequence cut after three
      {"\xe2\x82x", r + "x"},                      // cut after two, then ASCII
      {"\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},  // cut, then a whole euro sign
      {"\xc0\xaf", r + r},                         // C0 never leads
      {"\xe0\x80\x80", r + r + r},                // overlong: E0 takes A0..BF only
      {"\xed\xa0\x80", r + r + r},                // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},       // past U+10FFFF
      {"\x80\xbf", r + r},                         // continuation bytes alone
      {"\xff", r},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(to_valid_utf8(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

// Every scalar value encoded: its first byte tells its length, and a byte that starts none of
// them (a continuation byte, C0, C1, F5 to FF) tells 0.
TEST(Utf8, LeadByteTellsTheLengthOfEverySequence) {
  std::array<std::size_t, 256> seen{};
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string bytes;
    append_utf8(bytes, c);
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (seen[lead] == 0) seen[lead] = bytes.size();
    ASSERT_EQ(seen[lead], bytes.size()) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (unsigned b = 0; b < 256; ++b) {
    EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(b)), seen[b]) << std::hex << b;
  }
}

TEST(Utf8, TrimAndScalarReadingStayInsideTheText) {
  // Each view ends inside a sequence that the buffer behind it would complete (U+2003, a space).
  const std::string buffer = " \xe2\x80\x83 a\xe2\x80\x83";
  const std::pair<std::string_view, std::string_view> rows[] = {
      {std::string_view(buffer).substr(0, 2), "\xe2"},
      {std::string_view(buffer).substr(0, 3), "\xe2\x80"},
      {std::string_view(buffer).substr(5, 3), "a\xe2\x80"},
      {std::string_view(buffer), "a"},
      {"a\xc2\x85\x85", "a\xc2\x85\x85"},  // a stray byte after NEL: the last sequence is not NEL
      {"\x85 ", "\x85"},
      {"\xc2\x85", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(trim_white_space(in), out) << in;

  const std::string_view cut = std::string_view(buffer).substr(0, 3);
  std::size_t pos = 1;
  EXPECT_EQ(next_scalar(cut, pos), U'\ufffd');
  EXPECT_EQ(pos, 3u);
}

}  // namespace
}  // namespace tallowby::support
