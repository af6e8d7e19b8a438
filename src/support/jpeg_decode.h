// Decoding JPEG data to RGBA with libjpeg-turbo, its header and size checked first.
#pragma once

#include <cstdint>
#include <span>

#include "support/image.h"
#include "support/result.h"

namespace tallowby::support {

// The data starts as a JPEG does (start-of-image marker, then another marker).
bool is_jpeg(std::span<const std::uint8_t> bytes);

// A baseline or progressive JPEG of grey, RGB or YCbCr samples (Huffman-coded), as RGBA with
// opaque alpha. Refused before any pixel memory is taken: sizes past the bounds of image.h, and
// data too short to hold the blocks its size needs. Damaged data is refused, never shown in part.
Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace tallowby::support
