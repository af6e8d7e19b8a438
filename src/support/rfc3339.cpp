// RFC 3339 parsing: the shape is checked here, the calendar and offsets by the date library.
#include "support/rfc3339.h"

#include <date/date.h>

#include <sstream>
#include <string>

namespace tallowby::support {

namespace {

bool digits_at(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", with the letters in either case.
bool has_rfc3339_shape(std::string_view s) {
  if (!digits_at(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !digits_at(s, 11, 2) || s[13] != ':' ||
      !digits_at(s, 14, 2) || s[16] != ':' || !digits_at(s, 17, 2)) {
    return false;
  }
  std::size_t pos = 19;
  if (s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // Nanoseconds are the finest the instant holds.
    if (pos == start || pos - start > 9) return false;
  }
  if (pos + 1 == s.size() && (s[pos] == 'Z' || s[pos] == 'z')) return true;
  return pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && digits_at(s, pos + 1, 2) && s[pos + 3] == ':' &&
         digits_at(s, pos + 4, 2);
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  if (!has_rfc3339_shape(text)) return std::nullopt;
  // The library takes only the upper-case separators.
  std::string upper(text);
  upper[10] = 'T';
  const bool zulu = upper.back() == 'z' || upper.back() == 'Z';
  if (zulu) upper.back() = 'Z';
  std::istringstream in(upper);
  UtcTime instant;
  in >> date::parse(zulu ? "%FT%TZ" : "%FT%T%Ez", instant);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return instant;
}

}  // namespace tallowby::support
