// The image codec: decoding PNG, BMP/DIB and JPEG data to RGBA, encoding RGBA as PNG, resizing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// Fails for a size past the bounds above (or of no pixels), before anything is decoded.
Status<> check_decoded_size(std::uint64_t width, std::uint64_t height);

// A PNG, a BMP file of 24 or 32 bits per pixel (uncompressed or with colour masks) or a JPEG
// (see jpeg_decode.h), told apart by signature and converted to RGBA; every other format is
// refused unread.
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

// Triangle: linear interpolation, widened to the scale when shrinking. Box: the average of the
// source area each output pixel covers.
enum class ResizeFilter { triangle, box };

// RGBA pixels of `from` size scaled to the size `to` (each side at least 1). Any pair of sizes
// works: each output pixel's weights are positive where they count and sum to one. Colours are
// weighted by their alpha, so transparent pixels lend no colour to their neighbours.
Result<RgbaImage> resize_image(std::uint32_t from_width, std::uint32_t from_height, std::span<const std::uint8_t> rgba,
                               std::uint32_t to_width, std::uint32_t to_height, ResizeFilter filter);

// The same filter fed one source row at a time, top to bottom, holding only the few output rows
// the current source row reaches: an image can be scaled while it is decoded.
class RowResizer {
 public:
  static Result<RowResizer> create(std::uint32_t from_width, std::uint32_t from_height, std::uint32_t to_width,
                                   std::uint32_t to_height, ResizeFilter filter);
  // `row` holds from_width RGBA pixels; rows past from_height are ignored.
  void push_row(std::span<const std::uint8_t> row);
  // The scaled image; fails unless every source row was pushed.
  Result<RgbaImage> finish();

  // Source positions and weights of each output position along one side.
  struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;
    std::vector<float> weights;
  };

 private:
  RowResizer() = default;
  void premultiply(std::span<const std::uint8_t> row);
  void emit_row(const std::vector<float>& sums);

  std::uint32_t from_width_ = 0, from_height_ = 0;
  Taps across_, down_;
  std::vector<float> premultiplied_;
  std::deque<std::vector<float>> open_rows_;  // output rows [done_rows_, started_rows_)
  std::vector<std::vector<float>> spare_rows_;
  std::uint32_t rows_pushed_ = 0, started_rows_ = 0, done_rows_ = 0;
  RgbaImage out_;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes and scales in one pass: an 8-bit PNG without interlacing is scaled row by row as it
// is decoded, so only the scaled pixels are ever held; other images are decoded whole first. `size_for` gets the image's size and answers
// the size wanted (each side at least 1). The size checks of decode_image apply.
Result<RgbaImage> decode_image_resized(std::span<const std::uint8_t> bytes,
                                       const std::function<ImageSize(ImageSize)>& size_for, ResizeFilter filter);

}  // namespace tallowby::support
