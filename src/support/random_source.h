// Where random bytes come from: the system's generator in the program, a scripted one in tests.
#pragma once

#include <cstddef>
#include <span>

namespace tallowby::support {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out`; false on failure.
  virtual bool random_bytes(std::span<std::byte> out) = 0;
};

}  // namespace tallowby::support
