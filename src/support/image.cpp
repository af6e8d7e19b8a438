// The codec is stb (Debian's libstb carries the compiled code; no implementation macro here).
#include "support/image.h"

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

Status<> check_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (!fits_codec(width, height)) return fail("the image size is outside what the codec can write");
  if (rgba.size() != std::uint64_t{width} * height * kRgbaChannels) return fail("the pixel buffer does not match the size");
  return ok();
}

}  // namespace

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return fail("no image data");
  const auto* data = bytes.data();
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) return fail(codec_reason());
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxDecodedSide ||
      static_cast<std::uint32_t>(height) > kMaxDecodedSide ||
      std::uint64_t(width) * std::uint64_t(height) > kMaxDecodedPixels) {
    return fail("the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, too large to decode");
  }
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, length, &width, &height, &channels, kRgbaChannels));
  if (!pixels) return fail(codec_reason());
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const std::size_t size = std::size_t{image.width} * image.height * kRgbaChannels;
  image.pixels.assign(pixels.get(), pixels.get() + size);
  return image;
}

Result<RgbaImage> decode_dib(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decode_image(bytes);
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
  return decode_image(file);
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
