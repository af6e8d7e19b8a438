#include "support/json_text.h"

#include <charconv>
#include <cstring>

#include "support/crypto.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/text.h"

namespace tallowby::support {

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// High bit set in some byte when one of the word's bytes is below `limit` (at most 0x80).
constexpr std::uint64_t any_byte_below(std::uint64_t word, std::uint64_t limit) {
  return (word - kEveryByte * limit) & ~word & kHighBits;
}

constexpr std::uint64_t any_byte_is(std::uint64_t word, unsigned char b) {
  return any_byte_below(word ^ (kEveryByte * b), 1);
}

// True when none of the eight bytes needs an escape or is part of a multi-byte sequence.
constexpr bool plain_word(std::uint64_t word) {
  return ((word & kHighBits) | any_byte_below(word, 0x20) | any_byte_is(word, '"') | any_byte_is(word, '\\')) == 0;
}

}  // namespace

std::string_view json_escape(unsigned char b, std::array<char, 6>& buffer) {
  switch (b) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      buffer = {'\\', 'u', '0', '0', hex_digit(b >> 4, HexCase::lower), hex_digit(b, HexCase::lower)};
      return std::string_view(buffer.data(), buffer.size());
  }
}

namespace {

void append_bytes(std::string& out, std::string_view bytes) { out.append(bytes); }
void append_bytes(SecureBuffer& out, std::string_view bytes) { out.append(bytes); }

void wipe_if_secret(std::string&, std::array<char, 6>&) {}
void wipe_if_secret(SecureBuffer&, std::array<char, 6>& escape) { wipe(escape.data(), escape.size()); }

// Ill-formed text as the general writer replaces it.
void append_replaced(std::string& out, std::string_view text) { out += dump_compact(Json(std::string(text))); }
void append_replaced(SecureBuffer& out, std::string_view text) {
  Json value = std::string(text);
  std::string written = dump_compact(value);
  out.append(written);
  auto& held = value.get_ref<std::string&>();
  wipe(held.data(), held.size());
  wipe(written.data(), written.size());
}

template <class Out>
void write_json_string(Out& out, std::string_view text) {
  // One pass that escapes and checks the UTF-8 at once, eight bytes at a time over plain runs.
  // The rare ill-formed text takes the general writer's path instead, so that its replacement
  // characters fall exactly where that writer puts them.
  const std::size_t start = out.size();
  append_bytes(out, "\"");
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    while (i + 8 <= size && plain_word(load_word(data + i))) i += 8;
    if (i == size) break;
    const auto b = static_cast<unsigned char>(data[i]);
    if (b < 0x80) {
      if (needs_json_escape(b)) {
        append_bytes(out, text.substr(run, i - run));
        std::array<char, 6> buffer;
        append_bytes(out, json_escape(b, buffer));
        wipe_if_secret(out, buffer);
        run = i + 1;
      }
      ++i;
      continue;
    }
    const std::size_t length = well_formed_length_at(text, i);
    if (length == 0) {
      out.resize(start);
      append_replaced(out, text);
      return;
    }
    i += length;
  }
  append_bytes(out, text.substr(run));
  append_bytes(out, "\"");
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { write_json_string(out, text); }

void append_json_string(SecureBuffer& out, std::string_view text) { write_json_string(out, text); }

void append_json_int(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace tallowby::support
