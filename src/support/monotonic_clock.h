// A clock for measuring spans: the system's monotonic clock in the program, a scripted one in tests.
#pragma once

#include <cstdint>

namespace tallowby::support {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::uint64_t monotonic_ns() const = 0;
};

}  // namespace tallowby::support
