// JPEG decoding. libjpeg reports errors by a jump out of the library: the two functions that set
// the jump target hold nothing that needs destroying, and no C++ frame lies between them and the
// library, so nothing is skipped when it jumps.
#include "support/jpeg_decode.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <string>

namespace tallowby::support {

namespace {

constexpr int kRgbaChannels = 4;
// Every Huffman-coded block takes at least one bit for its first DC value: data shorter than
// that for the blocks of its least-sampled component cannot hold the image, however plain it is.
constexpr std::uint64_t kBitsPerByte = 8;

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool damaged = false;  // the library warned of corrupt data and would go on with made-up pixels
  char message[JMSG_LENGTH_MAX];
};

void jump_on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void note_warning(j_common_ptr info, int level) {
  // Level -1 is a warning (corrupt data, a premature end); higher levels are trace messages.
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->damaged = true;
}

struct Decompressor {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool read_jpeg_header(Decompressor& d, std::span<const std::uint8_t> bytes) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;
  return true;
}

// Rows go straight into `pixels`, which holds `width` x `height` RGBA pixels: a decoder that
// would make any other size is stopped before its first row.
bool read_jpeg_pixels(Decompressor& d, std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  if (setjmp(d.errors.jump)) return false;
  d.info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d.info);
  if (d.info.output_width != width || d.info.output_height != height || d.info.output_components != kRgbaChannels) {
    return false;
  }
  const std::size_t row_bytes = std::size_t{width} * kRgbaChannels;
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = pixels + std::size_t{d.info.output_scanline} * row_bytes;
    jpeg_read_scanlines(&d.info, &row, 1);
    if (d.errors.damaged) return false;
  }
  jpeg_finish_decompress(&d.info);
  return !d.errors.damaged;
}

// The header has given each component's size in blocks.
std::uint64_t least_blocks(const jpeg_decompress_struct& info) {
  std::uint64_t least = UINT64_MAX;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& c = info.comp_info[i];
    least = std::min(least, std::uint64_t{c.width_in_blocks} * c.height_in_blocks);
  }
  return least == UINT64_MAX ? 0 : least;
}

std::string reason(const Decompressor& d, const char* fallback) {
  return d.errors.message[0] != '\0' ? std::string(d.errors.message) : std::string(fallback);
}

}  // namespace

bool is_jpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (!is_jpeg(bytes)) return fail("the data is not a JPEG image");
  Decompressor d;
  d.info.err = jpeg_std_error(&d.errors.manager);
  d.errors.manager.error_exit = jump_on_error;
  d.errors.manager.emit_message = note_warning;
  if (!read_jpeg_header(d, bytes)) return fail(reason(d, "the JPEG header is damaged"));
  if (d.errors.damaged) return fail("the JPEG header is damaged");
  if (d.info.arith_code) return fail("arithmetic-coded JPEG images are not read");
  if (d.info.jpeg_color_space != JCS_GRAYSCALE && d.info.jpeg_color_space != JCS_RGB &&
      d.info.jpeg_color_space != JCS_YCbCr) {
    return fail("only grey and colour JPEG images are read, not CMYK ones");
  }
  const std::uint64_t width = d.info.image_width;
  const std::uint64_t height = d.info.image_height;
  if (auto checked = check_decoded_size(width, height); !checked) return fail(checked.error());
  if (bytes.size() < least_blocks(d.info) / kBitsPerByte) return fail("the JPEG data is too short for its size");

  RgbaImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(std::size_t{out.width} * out.height * kRgbaChannels);
  if (!read_jpeg_pixels(d, out.pixels.data(), out.width, out.height)) {
    return fail(reason(d, "the JPEG data is damaged"));
  }
  return out;
}

}  // namespace tallowby::support
