// Clipboard images come from any program, so decoding takes only PNG and uncompressed bitmaps,
// told apart by their signature and checked for size before a decoder sees them. PNG goes to
// libpng, which is kept for hostile input; stb decodes the checked bitmaps (after the checks its
// bitmap path is plain pixel copying), writes PNG and bitmaps and resizes. Debian's libstb
// carries the compiled code: no implementation macro here.
#include "support/image.h"

#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace tallowby::support {

namespace {

constexpr int kRgbaChannels = 4;
constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kAlphaBitfields = 6;
constexpr std::uint32_t kInfoHeaderBytes = 40;

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

std::string codec_reason() {
  const char* reason = stbi_failure_reason();
  return reason ? reason : "unknown image codec error";
}

// stb takes sizes and strides as int.
bool fits_codec(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width * kRgbaChannels <= INT_MAX && width * height * kRgbaChannels <= INT_MAX;
}

std::uint32_t read_le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_le32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::uint16_t read_le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate cannot shrink data by more than about 1032 to 1: a PNG shorter than its pixels at that
// ratio cannot hold them, however small they are per pixel.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint32_t kRgbCompression = 0;
constexpr std::uint32_t kInfoHeaderSizes[] = {40, 56, 108, 124};

bool is_png(std::span<const std::uint8_t> b) {
  return b.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin());
}

bool is_bmp(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 'B' && b[1] == 'M'; }

Status<> check_decoded_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("the image has no pixels");
  if (width > kMaxDecodedSide || height > kMaxDecodedSide || width * height > kMaxDecodedPixels) {
    return fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, too large to decode");
  }
  return ok();
}

struct PngImageRelease {
  png_image* image;
  ~PngImageRelease() { png_image_free(image); }
};

std::string png_reason(const png_image& image) {
  return image.message[0] != '\0' ? std::string(image.message) : std::string("the PNG data is damaged");
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const PngImageRelease release{&image};
  // Reads the header chunk only; no pixel memory is taken before the checks below.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return fail(png_reason(image));
  if (auto checked = check_decoded_size(image.width, image.height); !checked) return fail(checked.error());
  const std::uint64_t least_raw_bytes = std::uint64_t{image.height} * (1 + (std::uint64_t{image.width} + 7) / 8);
  if (bytes.size() < least_raw_bytes / kMaxDeflateRatio) return fail("the PNG data is too short for its size");

  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(std::size_t{image.width} * image.height * kRgbaChannels);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return fail(png_reason(image));
  return out;
}

// A whole BMP file: 24 or 32 bits per pixel, uncompressed or with colour masks, every row present.
Result<RgbaImage> decode_bmp_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBmpFileHeaderBytes + kInfoHeaderBytes) return fail("the bitmap is shorter than its header");
  if (bytes.size() > INT_MAX) return fail("the bitmap is too large to decode");
  const std::uint32_t pixel_offset = read_le32(bytes, 10);
  const std::uint32_t header_size = read_le32(bytes, 14);
  const auto width = static_cast<std::int32_t>(read_le32(bytes, 18));
  const auto height = static_cast<std::int32_t>(read_le32(bytes, 22));
  const std::uint16_t planes = read_le16(bytes, 26);
  const std::uint16_t bit_count = read_le16(bytes, 28);
  const std::uint32_t compression = read_le32(bytes, 30);
  if (std::find(std::begin(kInfoHeaderSizes), std::end(kInfoHeaderSizes), header_size) == std::end(kInfoHeaderSizes) ||
      planes != 1) {
    return fail("the bitmap header is not one this program reads");
  }
  if (!(bit_count == 24 && compression == kRgbCompression) &&
      !(bit_count == 32 && (compression == kRgbCompression || compression == kBitfields))) {
    return fail("only uncompressed 24- and 32-bit bitmaps are read");
  }
  if (width <= 0 || height == 0 || height == INT32_MIN) return fail("the bitmap has no pixels");
  const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t{height}) : std::uint64_t(height);
  if (auto checked = check_decoded_size(std::uint64_t(width), rows); !checked) return fail(checked.error());

  std::uint64_t header_end = kBmpFileHeaderBytes + std::uint64_t{header_size};
  if (header_size == kInfoHeaderBytes && compression == kBitfields) header_end += 12;
  const std::uint64_t row_bytes = (std::uint64_t(width) * bit_count + 31) / 32 * 4;
  if (pixel_offset < header_end || pixel_offset > bytes.size() || bytes.size() - pixel_offset < row_bytes * rows) {
    return fail("the bitmap data is shorter than its size");
  }

  // From here stb sees only a bitmap it recognises as one and that holds every row.
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, kRgbaChannels));
  if (!pixels) return fail(codec_reason());
  if (w != width || std::uint64_t(h) != rows) return fail("the bitmap decoded to another size");
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.pixels.assign(pixels.get(), pixels.get() + std::size_t{image.width} * image.height * kRgbaChannels);
  return image;
}

Status<> check_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (!fits_codec(width, height)) return fail("the image size is outside what the codec can write");
  if (rgba.size() != std::uint64_t{width} * height * kRgbaChannels) return fail("the pixel buffer does not match the size");
  return ok();
}

}  // namespace

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  if (is_bmp(bytes)) return decode_bmp_file(bytes);
  return fail("the data is neither a PNG nor a bitmap image");
}

Result<RgbaImage> decode_dib(std::span<const std::uint8_t> bytes) {
  if (is_bmp(bytes)) return decode_bmp_file(bytes);
  if (bytes.size() < kInfoHeaderBytes) return fail("the bitmap is shorter than its header");
  // The file header says where the pixels start: after the info header, its colour masks and palette.
  const std::uint32_t header_size = read_le32(bytes, 0);
  const std::uint32_t bits_and_planes = read_le32(bytes, 12);
  const std::uint32_t bit_count = bits_and_planes >> 16;
  const std::uint32_t compression = read_le32(bytes, 16);
  const std::uint32_t colors_used = read_le32(bytes, 32);
  if (header_size < kInfoHeaderBytes || header_size > bytes.size()) return fail("the bitmap header is damaged");
  std::uint64_t offset = kBmpFileHeaderBytes + std::uint64_t{header_size};
  if (header_size == kInfoHeaderBytes && compression == kBitfields) offset += 12;
  if (header_size == kInfoHeaderBytes && compression == kAlphaBitfields) offset += 16;
  if (bit_count <= 8) offset += 4ull * (colors_used != 0 ? colors_used : (1ull << bit_count));
  if (offset > kBmpFileHeaderBytes + bytes.size()) return fail("the bitmap header is damaged");

  std::vector<std::uint8_t> file(kBmpFileHeaderBytes + bytes.size());
  file[0] = 'B';
  file[1] = 'M';
  put_le32(&file[2], static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size(), UINT32_MAX)));
  put_le32(&file[10], static_cast<std::uint32_t>(offset));
  std::memcpy(file.data() + kBmpFileHeaderBytes, bytes.data(), bytes.size());
  return decode_bmp_file(file);
}

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) {
  if (auto checked = check_rgba(width, height, rgba); !checked) return fail(checked.error());
  std::vector<std::uint8_t> png;
  const int w = static_cast<int>(width);
  if (!stbi_write_png_to_func(append_bytes, &png, w, static_cast<int>(height), kRgbaChannels, rgba.data(),
                              w * kRgbaChannels)) {
    return fail("the PNG encoder failed");
  }
  return png;
}

Result<std::vector<std::uint8_t>> encode_bmp(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) {
  if (auto checked = check_rgba(width, height, rgba); !checked) return fail(checked.error());
  std::vector<std::uint8_t> bmp;
  if (!stbi_write_bmp_to_func(append_bytes, &bmp, static_cast<int>(width), static_cast<int>(height), kRgbaChannels,
                              rgba.data())) {
    return fail("the bitmap encoder failed");
  }
  return bmp;
}

Result<RgbaImage> resize_image(std::uint32_t from_width, std::uint32_t from_height, std::span<const std::uint8_t> rgba,
                               std::uint32_t to_width, std::uint32_t to_height, ResizeFilter filter) {
  if (auto checked = check_rgba(from_width, from_height, rgba); !checked) return fail(checked.error());
  if (!fits_codec(to_width, to_height)) return fail("the target size is outside what the codec can make");
  RgbaImage out;
  out.width = to_width;
  out.height = to_height;
  out.pixels.resize(std::size_t{to_width} * to_height * kRgbaChannels);
  const stbir_filter stb_filter = filter == ResizeFilter::triangle ? STBIR_FILTER_TRIANGLE : STBIR_FILTER_BOX;
  constexpr int kAlphaChannel = 3;
  const int from_w = static_cast<int>(from_width);
  const int to_w = static_cast<int>(to_width);
  if (!stbir_resize_uint8_generic(rgba.data(), from_w, static_cast<int>(from_height), from_w * kRgbaChannels,
                                  out.pixels.data(), to_w, static_cast<int>(to_height), to_w * kRgbaChannels,
                                  kRgbaChannels, kAlphaChannel, 0, STBIR_EDGE_CLAMP, stb_filter,
                                  STBIR_COLORSPACE_LINEAR, nullptr)) {
    return fail("the image could not be resized");
  }
  return out;
}

}  // namespace tallowby::support
