// Unicode character services on utf8proc and ICU: full lower-case mapping, the Alphabetic and Numeric
// properties, NFKC, and splitting at White_Space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallowby::support {

// The most scalars one scalar's full lower-case mapping has.
inline constexpr std::size_t kMaxLowerScalars = 2;

// Writes the full lower-case mapping of `c` (a few scalars map to more than one) into `out`
// and returns how many scalars it has.
std::size_t lower_full(char32_t c, char32_t (&out)[kMaxLowerScalars]);

// Appends the UTF-8 form of the full lower-case mapping of one scalar.
void append_lower_full(std::string& out, char32_t c);

// Every scalar of valid UTF-8 text replaced by its full lower-case mapping.
std::string to_lower_full(std::string_view text);
// The Unicode version of the case mappings above: what is worked out from lower-cased text and
// kept stays valid while it is the same.
std::string_view lower_case_unicode_version();

// Only A-Z mapped to a-z; byte positions stay where they were.
std::string to_lower_ascii(std::string_view text);

// The Alphabetic property: letters of every script, letter numbers (general categories L* and Nl)
// and the marks Other_Alphabetic adds, such as the vowel signs of Devanagari and Thai.
bool is_alphabetic(char32_t c);

// Decimal digits, letter numbers and other numbers (general categories Nd, Nl, No).
bool is_numeric(char32_t c);

// Unicode normalisation form NFKC; ill-formed UTF-8 is first made valid.
std::string to_nfkc(std::string_view text);

// The non-empty pieces of `text` between runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace tallowby::support
