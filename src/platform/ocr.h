// Text recognition in an image, with the languages of the user who runs the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/result.h"

namespace tallowby::platform {

class Ocr {
 public:
  virtual ~Ocr() = default;

  // The text recognised in 8-bit RGBA pixels (width * height * 4 bytes, rows top to bottom), as
  // the engine gives it (not trimmed); or the engine's description of why it could not
  // recognise, for example when no language is available. Waits without a time limit.
  virtual support::Result<std::string> recognize(std::uint32_t width, std::uint32_t height,
                                                 std::span<const std::uint8_t> rgba) = 0;
};

}  // namespace tallowby::platform
