// RFC 3339 parsing: the shape and the clock fields are checked here, the calendar by the date
// library, and the instant is counted in 64-bit seconds.
#include "support/rfc3339.h"

#include <date/date.h>

namespace tallowby::support {

namespace {

constexpr std::uint32_t kNanosecondDigits = 9;

// The number in `count` digits at `pos`, or -1 when they are not all there.
int digits_at(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", with the letters in either case.
std::optional<UtcInstant> parse_rfc3339(std::string_view s) {
  const int year = digits_at(s, 0, 4);
  const int month = digits_at(s, 5, 2);
  const int day = digits_at(s, 8, 2);
  const int hour = digits_at(s, 11, 2);
  const int minute = digits_at(s, 14, 2);
  const int second = digits_at(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const date::year_month_day date{date::year{year}, date::month{static_cast<unsigned>(month)},
                                  date::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanoseconds = 0;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start < kNanosecondDigits) nanoseconds += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offset_minutes = 0;
  if (pos + 1 == s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    // UTC.
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    const int offset_hours = digits_at(s, pos + 1, 2);
    const int offset_mins = digits_at(s, pos + 4, 2);
    if (offset_hours < 0 || offset_hours > 23 || offset_mins < 0 || offset_mins > 59) return std::nullopt;
    offset_minutes = (offset_hours * 60 + offset_mins) * (s[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }

  const std::int64_t days = date::sys_days(date).time_since_epoch().count();
  const std::int64_t local_minutes = days * 24 * 60 + hour * 60 + minute;
  const std::int64_t utc_minutes = local_minutes - offset_minutes;
  if (second == 60) {
    // A leap second ends a month in UTC: it must fall in the minute before a month begins.
    constexpr std::int64_t kMinutesPerDay = 24 * 60;
    const std::int64_t next_minute = utc_minutes + 1;
    if (next_minute % kMinutesPerDay != 0) return std::nullopt;
    const date::sys_days next_day{date::days{next_minute / kMinutesPerDay}};
    if (date::year_month_day(next_day).day() != date::day{1}) return std::nullopt;
  }
  return UtcInstant{utc_minutes * 60 + second, nanoseconds};
}

}  // namespace tallowby::support
