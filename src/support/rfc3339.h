// RFC 3339 date-times ("2026-05-01T10:00:00Z", "2026-05-01T12:00:00.5+02:00") as UTC instants.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tallowby::support {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instant the text names, or nullopt when it is not an RFC 3339 date-time.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace tallowby::support
