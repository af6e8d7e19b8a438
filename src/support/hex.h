// Bytes as hexadecimal digits and digits as values: the one table behind the program's hex
// tokens, percent-encoding, JSON \u escapes and escaped file names.
#pragma once

#include <string>

namespace tallowby::support {

enum class HexCase { lower, upper };

// The digit for the low four bits of `value`.
constexpr char hex_digit(unsigned value, HexCase letters) {
  constexpr char kLower[] = "0123456789abcdef";
  constexpr char kUpper[] = "0123456789ABCDEF";
  return (letters == HexCase::lower ? kLower : kUpper)[value & 0xF];
}

// Appends the byte's two digits, the first for its high bits.
inline void append_hex_byte(std::string& out, unsigned char byte, HexCase letters) {
  out += hex_digit(byte >> 4, letters);
  out += hex_digit(byte, letters);
}

// Appends the byte percent-encoded: '%' and two upper-case digits.
inline void append_percent_encoded(std::string& out, unsigned char byte) {
  out += '%';
  append_hex_byte(out, byte, HexCase::upper);
}

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tallowby::support
