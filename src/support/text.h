// UTF-8 text helpers: validation, counting and cutting by Unicode scalar values, White_Space trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallowby::support {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The length of the sequence a byte starts, by the byte alone: 1 for ASCII, 2 to 4 for the lead
// byte of a longer one, 0 for a continuation byte or a byte that starts no well-formed sequence.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The length of the well-formed sequence starting at `pos`, or 0 when it is ill-formed there.
std::size_t well_formed_length_at(std::string_view text, std::size_t pos);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

// The first `max_scalars` scalar values of valid UTF-8 text (the whole text when shorter).
std::string_view take_scalars(std::string_view text, std::size_t max_scalars);

// Decodes the scalar at `pos` and advances `pos` past it, never past the end: an ill-formed
// subpart reads as one U+FFFD.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space; ill-formed bytes are never White_Space.
std::string_view trim_white_space(std::string_view text);

// Replaces each maximal ill-formed subpart by one U+FFFD, so that any byte string becomes valid text.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tallowby::support
