// The image codec: PNG and bitmap round trips, clipboard DIBs, the size check, resizing.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include "support/image.h"

namespace tallowby::support {
namespace {

using namespace std::string_view_literals;

// Builds a w by h RGBA buffer row by row from the top, four bytes per pixel; the channels wrap
// modulo 256, so pixel (2, 1) is {80, 60, 3, 253} and red repeats once x reaches 7.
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

// Appends v little-endian, low byte first, as the bitmap headers store it: 40 becomes 40, 0, 0, 0.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A 5 x 3 gradient must come back byte for byte through both encoders, so neither the PNG nor the
// bitmap path may change any channel or row order.
TEST(ImageCodec, PngAndBitmapRoundTripEveryPixel) {
  const RgbaImage image = gradient(5, 3);
  auto png = encode_png(image.width, image.height, image.pixels);
  ASSERT_TRUE(png) << png.error();
  auto from_png = decode_image(*png);
  ASSERT_TRUE(from_png) << from_png.error();
  EXPECT_EQ(from_png->width, 5u);
  EXPECT_EQ(from_png->height, 3u);
  EXPECT_EQ(from_png->pixels, image.pixels);

  // The bitmap goes through decode_dib, the same decoder the clipboard test uses.
  auto bmp = encode_bmp(image.width, image.height, image.pixels);
  ASSERT_TRUE(bmp) << bmp.error();
  auto from_bmp = decode_dib(*bmp);
  ASSERT_TRUE(from_bmp) << from_bmp.error();
  EXPECT_EQ(from_bmp->pixels, image.pixels);
}

// A clipboard DIB starts directly with the 40-byte info header: there is no 'BM' file header and
// no pixel offset.
TEST(ImageCodec, DecodesAClipboardDibWithoutFileHeader) {
  // 2 x 2, 24 bits, bottom-up rows padded to 4 bytes: blue, green / red, white (top row first).
  std::vector<std::uint8_t> dib;
  // The info header fields in order: header size, width, height, planes and bit count.
  put32(dib, 40);
  put32(dib, 2);
  // A positive height means the rows are stored bottom-up.
  put32(dib, 2);
  put16(dib, 1);
  put16(dib, 24);
  // Compression, image size, both resolutions and both colour counts are zero, so the pixels are
  // uncompressed.
  for (int i = 0; i < 6; ++i) put32(dib, 0);
  // Each row holds 2 pixels of 3 bytes, which is 6 bytes, padded to 8.
  dib.insert(dib.end(), {0, 0, 255, 255, 255, 255, 0, 0});  // bottom row: red, white (BGR)
  dib.insert(dib.end(), {255, 0, 0, 0, 255, 0, 0, 0});      // top row: blue, green
  auto image = decode_dib(dib);
  ASSERT_TRUE(image) << image.error();
  // The decoder's output is RGBA from the top row down: blue, green, red, white, each with alpha
  // 255.
  const std::vector<std::uint8_t> expected = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(image->pixels, expected);
  // Only 20 of the 40 header bytes are given, so the decoder must refuse the data.
  EXPECT_FALSE(decode_dib(std::vector<std::uint8_t>(dib.begin(), dib.begin() + 20)));
}

// A bitwise CRC-32 over data, as every PNG chunk carries over its type and data; the test uses it
// to keep edited chunks valid.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for odd values, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Overwrites four bytes at `at` big-endian, as PNG stores its lengths and sizes; b must already
// hold at + 4 bytes.
void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A small valid PNG whose header chunk announces another size, its checksum made to match.
std::vector<std::uint8_t> png_announcing(std::uint32_t width, std::uint32_t height) {
  // The 8-byte signature is followed by the IHDR length at 8 and "IHDR" at 12, so width sits at
  // 16, height at 20, and the chunk's CRC at 29, right after the 13 data bytes.
  auto png = encode_png(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}).value();
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  put_be32(png, 29, crc32(png.data() + 12, 17));  // over "IHDR" and its 13 bytes
  return png;
}

// Appends a chunk laid out as length, type, data and CRC, with the CRC taken over type and data
// only.
void append_chunk(std::vector<std::uint8_t>& png, std::string_view type, const std::vector<std::uint8_t>& data) {
  const std::size_t at = png.size();
  // Grows by four bytes first so that put_be32 has room to write the length in place.
  png.resize(at + 4);
  put_be32(png, at, static_cast<std::uint32_t>(data.size()));
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  const std::uint32_t crc = crc32(png.data() + at + 4, 4 + data.size());
  png.resize(png.size() + 4);
  put_be32(png, png.size() - 4, crc);
}

// An 8-bit RGBA PNG whose data holds only the first `rows` black rows of its announced size.
std::vector<std::uint8_t> png_of_black_rows(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  // The standard PNG signature; the chunks follow it.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header(13);
  put_be32(header, 0, width);
  put_be32(header, 4, height);
  header[8] = 8;  // bits per sample
  header[9] = 6;  // RGBA
  // Bytes 10 to 12 of the header stay zero: deflate compression, standard filtering, no interlace.
  append_chunk(png, "IHDR", header);
  // Each scanline is one filter byte followed by width * 4 sample bytes, all zero. For 14000 x
  // 14000 with 850 rows that is 47,600,850 bytes, which compress to little, while the full image
  // would need 784,000,000 bytes.
  const std::vector<std::uint8_t> raw(std::size_t{rows} * (1 + std::size_t{width} * 4));
  // compressBound gives the worst-case output size; compress2 then sets packed_size to the bytes
  // it actually wrote.
  uLongf packed_size = compressBound(raw.size());
  std::vector<std::uint8_t> packed(packed_size);
  EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), raw.size(), 9), Z_OK);
  packed.resize(packed_size);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", {});
  return png;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A BMP file header and info header; no pixels unless the caller adds them.
std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  // The file size and reserved fields are left zero; the pixel offset is 54, which is 14
  // file-header bytes plus the 40-byte info header.
  std::vector<std::uint8_t> b = {'B', 'M'};
  put32(b, 0);
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  // A negative height survives the cast as its two's-complement value, which marks the rows as
  // stored top-down.
  put32(b, static_cast<std::uint32_t>(width));
  put32(b, static_cast<std::uint32_t>(height));
  put16(b, 1);
  put16(b, bits);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  return b;
}

TEST(ImageCodec, RefusesEverythingButWholePngAndBitmapDataBeforeDecoding) {
  const RgbaImage image = gradient(20, 20);
  auto whole = encode_png(image.width, image.height, image.pixels).value();
  // Only the first half of a valid PNG, so decoding must fail partway through the data.
  std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + whole.size() / 2);
  std::vector<std::uint8_t> psd = bytes_of("8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\x10\x02\0\0\x40\xfa\0\x08\0\x03"sv);
  psd.resize(43);
  std::vector<std::uint8_t> palette = bmp_header(2, 2, 8);
  // Adds room for 256 four-byte palette entries plus 16 bytes, so that only the 8-bit depth can be
  // the reason the file is refused.
  palette.resize(palette.size() + 4 * 256 + 16);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  // Each case's reason must appear in the error text; the truncated PNG uses an empty reason,
  // which any message contains.
  const Case cases[] = {
      {"16-bit PNM", bytes_of("P6\n8000 8000\n65535\n"), "neither a PNG, a bitmap nor a JPEG"},
      {"JPEG that ends after its first segment",
       bytes_of("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"sv), "JPEG"},
      {"PSD", psd, "neither a PNG, a bitmap nor a JPEG"},
      {"empty", {}, "neither a PNG, a bitmap nor a JPEG"},
      {"truncated PNG", truncated, ""},
      {"PNG of 16000 x 16000", png_announcing(16000, 16000), "16000 x 16000 pixels, too large"},
      {"tiny PNG of 16634 x 4098", png_announcing(16634, 4098), "too short for its size"},
      {"PNG of 40000 x 1", png_announcing(40000, 1), "40000 x 1 pixels, too large"},
      // 48 KB whose rows would take 784 MB: refused before the memory for them is taken.
      {"48 KB PNG of 14000 x 14000", png_of_black_rows(14000, 14000, 850), "ends before the last row"},
      {"bitmap header of 30000 x 30000", bmp_header(30000, 30000, 24), "30000 x 30000 pixels, too large"},
      {"bitmap of 3000 x -3000 without rows", bmp_header(3000, -3000, 32), "shorter than its size"},
      {"palette bitmap", palette, "only uncompressed 24- and 32-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_image(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find(c.reason), std::string::npos) << decoded.error();
    // The resizing decoder must refuse the same bytes; its callback would ask for 4 x 4.
    EXPECT_FALSE(decode_image_resized(c.bytes, [](ImageSize) { return ImageSize{4, 4}; }, ResizeFilter::box));
  }
  // The untouched PNG and a top-down bitmap with every row decode, and so does a large PNG whose
  // data holds all its rows.
  EXPECT_EQ(decode_image(whole)->pixels, image.pixels);
  // 4200 x 4000 with all 4000 rows present is accepted, giving 67,200,000 zero bytes.
  auto large = decode_image(png_of_black_rows(4200, 4000, 4000));
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->pixels, std::vector<std::uint8_t>(std::size_t{4200} * 4000 * 4, 0));
  std::vector<std::uint8_t> top_down = bmp_header(1, -2, 24);
  // 1 pixel of 3 bytes per row, padded to 4; with a top-down header the first row is the top one.
  top_down.insert(top_down.end(), {255, 0, 0, 0, 0, 0, 255, 0});  // blue, then red, rows padded to 4
  auto decoded = decode_image(top_down);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST(ImageCodec, EncodingChecksTheBuffer) {
  // A 2 x 2 image needs 16 bytes, so 15 must be refused, and so must a width of zero.
  EXPECT_FALSE(encode_png(2, 2, std::vector<std::uint8_t>(15)));
  EXPECT_FALSE(encode_png(0, 2, std::vector<std::uint8_t>{}));
}

TEST(ImageCodec, ResizesToTheSizeAsked) {
  const RgbaImage image = gradient(6, 4);
  for (auto filter : {ResizeFilter::triangle, ResizeFilter::box}) {
    auto smaller = resize_image(image.width, image.height, image.pixels, 3, 2, filter);
    ASSERT_TRUE(smaller) << smaller.error();
    // Both filters must give exactly width * height * 4 bytes when shrinking and when enlarging.
    EXPECT_EQ(smaller->pixels.size(), 3u * 2 * 4);
    auto larger = resize_image(image.width, image.height, image.pixels, 12, 9, filter);
    ASSERT_TRUE(larger) << larger.error();
    EXPECT_EQ(larger->pixels.size(), 12u * 9 * 4);
  }
  RgbaImage white{4, 4, std::vector<std::uint8_t>(64, 255)};
  // With triangle filtering, a flat white image halved stays white in every channel.
  EXPECT_EQ(resize_image(4, 4, white.pixels, 2, 2, ResizeFilter::triangle)->pixels, std::vector<std::uint8_t>(16, 255));
}

// A PNG of another pixel format, written by libpng itself: the channels of each RGBA pixel that
// the format keeps (red stands for grey).
std::vector<std::uint8_t> png_of_format(const RgbaImage& rgba, std::uint32_t format) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = rgba.width;
  out.height = rgba.height;
  out.format = format;
  // The count follows the format's colour and alpha flags: 1 for grey, 2 for grey with alpha, 3
  // for RGB, 4 for RGBA.
  const std::uint32_t channels = PNG_IMAGE_PIXEL_CHANNELS(format);
  const bool wide = (format & PNG_FORMAT_FLAG_LINEAR) != 0;
  std::vector<std::uint8_t> pixels;
  const auto put = [&](std::uint8_t v) {
    pixels.push_back(v);
    // A repeated byte v reads as v * 257, so the 16-bit samples reduce exactly to the 8-bit ones.
    if (wide) pixels.push_back(v);  // 16 bits, the same byte twice
  };
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
    const std::uint8_t* p = &rgba.pixels[i];
    put(p[0]);
    // Grey with alpha keeps red as the grey and follows it with alpha; RGB formats add green and
    // blue.
    if (channels == 2) put(p[3]);
    if (channels >= 3) {
      put(p[1]);
      put(p[2]);
    }
    if (channels == 4) put(p[3]);
  }
  // The buffer is sized to libpng's upper bound, then trimmed to the size the write reports.
  std::vector<std::uint8_t> png(PNG_IMAGE_PNG_SIZE_MAX(out));
  png_alloc_size_t size = png.size();
  // A row stride of 0 means rows are packed, and convert_to_8_bit is off, so 16-bit data is
  // written as given.
  EXPECT_TRUE(png_image_write_to_memory(&out, png.data(), &size, 0, pixels.data(), 0, nullptr));
  png.resize(size);
  return png;
}

// Scaling rows as they are decoded gives the same pixels as decoding the whole image first.
TEST(ImageCodec, DecodingAtTheScaledSizeMatchesDecodingWhole) {
  const RgbaImage image = gradient(37, 23);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"RGBA PNG", encode_png(image.width, image.height, image.pixels).value()},
      {"RGB PNG", png_of_format(image, PNG_FORMAT_RGB)},
      {"grey PNG", png_of_format(image, PNG_FORMAT_GRAY)},
      {"grey PNG with alpha", png_of_format(image, PNG_FORMAT_GA)},
      {"16-bit PNG", png_of_format(image, PNG_FORMAT_LINEAR_RGB_ALPHA)},
      {"bitmap", encode_bmp(image.width, image.height, image.pixels).value()},
  };
  for (const Case& c : cases) {
    // The case list covers shrinking, enlarging past the 37 x 23 source, and collapsing to a
    // single pixel.
    for (const ImageSize to : {ImageSize{9, 5}, ImageSize{60, 41}, ImageSize{1, 1}}) {
      SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(to.width) + " x " + std::to_string(to.height));
      auto whole = decode_image(c.bytes);
      ASSERT_TRUE(whole) << whole.error();
      ImageSize asked{};
      auto scaled = decode_image_resized(
          c.bytes,
          [&](ImageSize full) {
            // Records the size passed to the callback, which must be the image's full decoded
            // size.
            asked = full;
            return to;
          },
          ResizeFilter::box);
      ASSERT_TRUE(scaled) << scaled.error();
      EXPECT_EQ(asked.width, image.width);
      EXPECT_EQ(asked.height, image.height);
      // The row-streamed result must equal a box resize of the fully decoded image.
      EXPECT_EQ(*scaled, resize_image(whole->width, whole->height, whole->pixels, to.width, to.height, ResizeFilter::box).value());
    }
  }
}

// Every weight of both filters counts with its alpha: a fully transparent pixel lends no colour,
// and a flat opaque image stays flat at any pair of small sizes.
TEST(ImageCodec, ResizingKeepsFlatImagesFlatAndTransparentPixelsColourless) {
  for (auto filter : {ResizeFilter::triangle, ResizeFilter::box}) {
    for (std::uint32_t from = 1; from <= 24; ++from) {
      for (std::uint32_t to = 1; to <= 24; ++to) {
        std::vector<std::uint8_t> flat;
        // from * 3 identical opaque pixels form a from x 3 image, which is scaled to to x 2.
        for (std::uint32_t i = 0; i < from * 3; ++i) flat.insert(flat.end(), {12, 130, 250, 255});
        auto scaled = resize_image(from, 3, flat, to, 2, filter);
        ASSERT_TRUE(scaled) << from << " -> " << to;
        for (std::size_t i = 0; i < scaled->pixels.size(); i += 4) {
          ASSERT_EQ(std::vector<std::uint8_t>(scaled->pixels.begin() + i, scaled->pixels.begin() + i + 4),
                    (std::vector<std::uint8_t>{12, 130, 250, 255})) << from << " -> " << to;
        }
      }
    }
    // Red and opaque beside green and invisible: the blend is red, half covered.
    const std::vector<std::uint8_t> half = {255, 0, 0, 255, 0, 255, 0, 0};
    // The transparent green pixel has zero weight in the colour, so the colour stays pure red,
    // while alpha averages 255 and 0 to 128.
    EXPECT_EQ(resize_image(2, 1, half, 1, 1, filter)->pixels, (std::vector<std::uint8_t>{255, 0, 0, 128}));
  }
}

}  // namespace
}  // namespace tallowby::support
