// The image codec: decoding PNG and BMP/DIB data to RGBA, encoding RGBA as PNG, resizing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"

namespace tallowby::support {

// 8-bit RGBA, 4 bytes per pixel, rows top to bottom without padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

// Larger images are refused before any pixel is decoded, and so is data too short to hold the
// pixels it announces, so a small file cannot make the program allocate gigabytes.
inline constexpr std::uint32_t kMaxDecodedSide = 32768;
inline constexpr std::uint64_t kMaxDecodedPixels = 200'000'000;

// A PNG, or a BMP file of 24 or 32 bits per pixel (uncompressed or with colour masks), told
// apart by signature and converted to RGBA; every other format is refused unread.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

// A device-independent bitmap as a clipboard carries it: the bitmap header without the 14-byte
// file header in front. Whole BMP files are accepted as well; the bitmap rules are those above.
Result<RgbaImage> decode_dib(std::span<const std::uint8_t> bytes);

// PNG file bytes of 8-bit RGBA pixels (`rgba` holds width * height * 4 bytes).
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba);

// A BMP file (32 bits per pixel, with an alpha mask) of the same pixels, for programs that
// only take bitmaps.
Result<std::vector<std::uint8_t>> encode_bmp(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba);

enum class ResizeFilter { triangle, box };

// RGBA pixels of `from` size scaled to the size `to` (each side at least 1).
Result<RgbaImage> resize_image(std::uint32_t from_width, std::uint32_t from_height, std::span<const std::uint8_t> rgba,
                               std::uint32_t to_width, std::uint32_t to_height, ResizeFilter filter);

}  // namespace tallowby::support
