// The image codec: PNG and bitmap round trips, clipboard DIBs, the size check, resizing.
#include <gtest/gtest.h>

#include "support/image.h"

namespace tallowby::support {
namespace {

RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60),
                                               static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(255 - x)});
    }
  }
  return image;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

TEST(ImageCodec, PngAndBitmapRoundTripEveryPixel) {
  const RgbaImage image = gradient(5, 3);
  auto png = encode_png(image.width, image.height, image.pixels);
  ASSERT_TRUE(png) << png.error();
  auto from_png = decode_image(*png);
  ASSERT_TRUE(from_png) << from_png.error();
  EXPECT_EQ(from_png->width, 5u);
  EXPECT_EQ(from_png->height, 3u);
  EXPECT_EQ(from_png->pixels, image.pixels);

  auto bmp = encode_bmp(image.width, image.height, image.pixels);
  ASSERT_TRUE(bmp) << bmp.error();
  auto from_bmp = decode_dib(*bmp);
  ASSERT_TRUE(from_bmp) << from_bmp.error();
  EXPECT_EQ(from_bmp->pixels, image.pixels);
}

TEST(ImageCodec, DecodesAClipboardDibWithoutFileHeader) {
  // 2 x 2, 24 bits, bottom-up rows padded to 4 bytes: blue, green / red, white (top row first).
  std::vector<std::uint8_t> dib;
  put32(dib, 40);
  put32(dib, 2);
  put32(dib, 2);
  put16(dib, 1);
  put16(dib, 24);
  for (int i = 0; i < 6; ++i) put32(dib, 0);
  dib.insert(dib.end(), {0, 0, 255, 255, 255, 255, 0, 0});  // bottom row: red, white (BGR)
  dib.insert(dib.end(), {255, 0, 0, 0, 255, 0, 0, 0});      // top row: blue, green
  auto image = decode_dib(dib);
  ASSERT_TRUE(image) << image.error();
  const std::vector<std::uint8_t> expected = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(image->pixels, expected);
  EXPECT_FALSE(decode_dib(std::vector<std::uint8_t>(dib.begin(), dib.begin() + 20)));
}

TEST(ImageCodec, RefusesHugeDimensionsBeforeDecoding) {
  auto png = encode_png(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}).value();
  // Width and height of the header chunk, big-endian, at bytes 16 to 23.
  for (int i : {16, 20}) {
    png[i] = 0x00;
    png[i + 1] = 0x00;
    png[i + 2] = 0x3E;  // 16000
    png[i + 3] = 0x80;
  }
  auto decoded = decode_image(png);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("16000 x 16000"), std::string::npos) << decoded.error();
  EXPECT_FALSE(decode_image(std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}));
}

TEST(ImageCodec, EncodingChecksTheBuffer) {
  EXPECT_FALSE(encode_png(2, 2, std::vector<std::uint8_t>(15)));
  EXPECT_FALSE(encode_png(0, 2, std::vector<std::uint8_t>{}));
}

TEST(ImageCodec, ResizesToTheSizeAsked) {
  const RgbaImage image = gradient(6, 4);
  for (auto filter : {ResizeFilter::triangle, ResizeFilter::box}) {
    auto smaller = resize_image(image.width, image.height, image.pixels, 3, 2, filter);
    ASSERT_TRUE(smaller) << smaller.error();
    EXPECT_EQ(smaller->pixels.size(), 3u * 2 * 4);
    auto larger = resize_image(image.width, image.height, image.pixels, 12, 9, filter);
    ASSERT_TRUE(larger) << larger.error();
    EXPECT_EQ(larger->pixels.size(), 12u * 9 * 4);
  }
  RgbaImage white{4, 4, std::vector<std::uint8_t>(64, 255)};
  EXPECT_EQ(resize_image(4, 4, white.pixels, 2, 2, ResizeFilter::triangle)->pixels, std::vector<std::uint8_t>(16, 255));
}

}  // namespace
}  // namespace tallowby::support
