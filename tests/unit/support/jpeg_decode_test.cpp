// JPEG decoding: baseline and progressive images, and the refusals before any pixel memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <vector>

#include "support/image.h"
#include "support/jpeg_decode.h"

namespace tallowby::support {
namespace {

struct Colour {
  std::uint8_t r, g, b;
};

struct JpegOptions {
  int components = 3;  // 1 grey, 3 colour, 4 CMYK
  bool progressive = false;
};

// A flat image of `colour`, made by libjpeg itself.
std::vector<std::uint8_t> flat_jpeg(std::uint32_t width, std::uint32_t height, Colour colour,
                                    JpegOptions options = {}) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = options.components;
  info.in_color_space = options.components == 1 ? JCS_GRAYSCALE : options.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row;
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t all[] = {colour.r, colour.g, colour.b, 0};
    row.insert(row.end(), all, all + options.components);
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The same data with the frame header announcing another size.
std::vector<std::uint8_t> announcing(std::vector<std::uint8_t> jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

bool near(std::uint8_t a, std::uint8_t b) { return (a > b ? a - b : b - a) <= 4; }

TEST(JpegDecode, FlatImagesDecodeToTheirSizeAndColour) {
  const Colour blue{0x33, 0x66, 0xCC};
  struct Row {
    const char* name;
    std::vector<std::uint8_t> jpeg;
    Colour expected;
  };
  const Row rows[] = {
      {"baseline colour", flat_jpeg(37, 21, blue), blue},
      {"progressive colour", flat_jpeg(37, 21, blue, {.progressive = true}), blue},
      {"grey", flat_jpeg(37, 21, {0x80, 0x80, 0x80}, {.components = 1}), {0x80, 0x80, 0x80}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(is_jpeg(row.jpeg));
    auto image = decode_image(row.jpeg);  // found by its signature
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 37u);
    EXPECT_EQ(image->height, 21u);
    ASSERT_EQ(image->pixels.size(), 37u * 21u * 4u);
    std::size_t off_colour = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      const std::uint8_t* p = &image->pixels[i];
      if (!near(p[0], row.expected.r) || !near(p[1], row.expected.g) || !near(p[2], row.expected.b) || p[3] != 255) {
        ++off_colour;
      }
    }
    EXPECT_EQ(off_colour, 0u);
  }
}

TEST(JpegDecode, RefusesBeforeTakingPixelMemory) {
  const std::vector<std::uint8_t> whole = flat_jpeg(64, 64, {10, 200, 30});
  struct Row {
    const char* name;
    std::vector<std::uint8_t> jpeg;
    const char* reason;
  };
  const Row rows[] = {
      {"cut short inside its pixels", std::vector<std::uint8_t>(whole.begin(), whole.end() - 10), "damaged"},
      {"cut short inside its header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40), ""},
      {"announcing 16000 x 16000", announcing(whole, 16000, 16000), "16000 x 16000 pixels, too large"},
      {"small data announcing 8000 x 8000", announcing(whole, 8000, 8000), "too short for its size"},
      {"no pixels", announcing(whole, 0, 64), ""},
      {"CMYK", flat_jpeg(16, 16, {1, 2, 3}, {.components = 4}), "CMYK"},
      {"not a JPEG", std::vector<std::uint8_t>{0xFF, 0xD8, 0x00, 0x01}, "not a JPEG"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decode_jpeg(row.jpeg);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find(row.reason), std::string::npos) << decoded.error();
  }
  EXPECT_TRUE(decode_jpeg(whole));
}

}  // namespace
}  // namespace tallowby::support
