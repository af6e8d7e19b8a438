// RFC 3339 date-times ("2026-05-01T10:00:00Z", "2026-05-01T12:00:00.5+02:00") as UTC instants.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowby::support {

// Whole seconds since the Unix epoch and the nanoseconds into that second. Seconds leave room for
// every date-time the format can write (years 0000 to 9999, any offset), where a count of
// nanoseconds would overflow outside 1678 to 2262.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto operator<=>(const UtcInstant&) const = default;
};

// The instant the text names, or nullopt when it is not an RFC 3339 date-time. A fraction finer
// than nanoseconds is cut off. A leap second (":60", in the last minute of a month in UTC) is the
// instant the next minute begins.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

}  // namespace tallowby::support
