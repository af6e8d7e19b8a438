// Clipboard images come from any program, so decoding takes only PNG and uncompressed bitmaps,
// told apart by their signature and checked for size before a decoder sees them. PNG goes to
// libpng, which is kept for hostile input; stb decodes the checked bitmaps (after the checks its
// bitmap path is plain pixel copying) and writes PNG and bitmaps. Debian's libstb carries the
// compiled code: no implementation macro here. Resizing is our own separable filter: Debian's stb
// resizer keeps asserts that abort the process for common screen sizes.
#include "support/image.h"

#include "support/jpeg_decode.h"

#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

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

// Past this many bytes of pixels, the data is first checked to hold every row it announces.
constexpr std::uint64_t kCheckedDecodeBytes = 64ull << 20;
constexpr std::size_t kPngChunkHeadBytes = 8;
constexpr std::size_t kPngChunkCrcBytes = 4;
constexpr std::size_t kInflateScratchBytes = 64 * 1024;

std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// The bytes of filtered rows the pixel data must inflate to, from the header chunk (which libpng
// has already checked): a filter byte and the packed samples of each row, of each interlace pass.
std::uint64_t png_filtered_bytes(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeaderData = sizeof kPngSignature + kPngChunkHeadBytes;
  const std::uint64_t width = read_be32(bytes, kHeaderData);
  const std::uint64_t height = read_be32(bytes, kHeaderData + 4);
  const std::uint64_t depth = bytes[kHeaderData + 8];
  const std::uint8_t colour = bytes[kHeaderData + 9];
  const bool interlaced = bytes[kHeaderData + 12] != 0;
  const std::uint64_t samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const auto pass_bytes = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t dx, std::uint64_t dy) {
    const std::uint64_t cols = width > x0 ? (width - x0 + dx - 1) / dx : 0;
    const std::uint64_t rows = height > y0 ? (height - y0 + dy - 1) / dy : 0;
    return cols == 0 ? 0 : rows * (1 + (cols * samples * depth + 7) / 8);
  };
  if (!interlaced) return pass_bytes(0, 0, 1, 1);
  return pass_bytes(0, 0, 8, 8) + pass_bytes(4, 0, 8, 8) + pass_bytes(0, 4, 4, 8) + pass_bytes(2, 0, 4, 4) +
         pass_bytes(0, 2, 2, 4) + pass_bytes(1, 0, 2, 2) + pass_bytes(0, 1, 1, 2);
}

struct InflateEnd {
  z_stream* stream;
  ~InflateEnd() { inflateEnd(stream); }
};

// Inflates the pixel data chunks into a small scratch buffer until `needed` bytes came out:
// whether the data holds every row it announces, found without memory for the pixels.
bool png_data_holds(std::span<const std::uint8_t> bytes, std::uint64_t needed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  const InflateEnd end{&stream};
  std::vector<std::uint8_t> scratch(kInflateScratchBytes);
  std::uint64_t produced = 0;
  for (std::size_t at = sizeof kPngSignature; bytes.size() - at >= kPngChunkHeadBytes + kPngChunkCrcBytes;) {
    const std::uint32_t length = read_be32(bytes, at);
    if (length > bytes.size() - at - kPngChunkHeadBytes - kPngChunkCrcBytes) return false;
    const std::span<const std::uint8_t> type = bytes.subspan(at + 4, 4);
    const std::uint8_t* data = bytes.data() + at + kPngChunkHeadBytes;
    at += kPngChunkHeadBytes + length + kPngChunkCrcBytes;
    if (std::equal(type.begin(), type.end(), "IEND")) return false;
    if (!std::equal(type.begin(), type.end(), "IDAT")) continue;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    while (stream.avail_in > 0) {
      stream.next_out = scratch.data();
      stream.avail_out = static_cast<uInt>(scratch.size());
      const int rc = inflate(&stream, Z_NO_FLUSH);
      produced += scratch.size() - stream.avail_out;
      if (produced >= needed) return true;
      if (rc != Z_OK) return false;
    }
  }
  return false;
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
  // A small file can announce a size whose pixels take gigabytes: the rows must be there first.
  const std::uint64_t pixel_bytes = std::uint64_t{image.width} * image.height * kRgbaChannels;
  if (pixel_bytes > kCheckedDecodeBytes && !png_data_holds(bytes, png_filtered_bytes(bytes))) {
    return fail("the PNG data ends before the last row of its size");
  }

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

// libpng's classic reader gives rows one at a time; its errors jump back to the setjmp in the two
// functions below, which hold nothing that needs destroying, and no C++ frame lies between.
struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  char error[200];
};

void read_png_source(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "the PNG data ends early");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

void png_jump_on_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s", message ? message : "the PNG data is damaged");
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

struct PngReadRelease {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadRelease() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Reads the header and asks for 8-bit RGBA rows; false on an error, told in the source. A PNG
// whose rows come in passes over the whole image (interlaced), or whose pixels the whole-image
// decoder would convert for gamma (16-bit samples, a gamma chunk), is not read by rows, so that
// both decoders always give the same pixels.
bool start_png_rows(png_structp png, png_infop info, bool& by_rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  by_rows = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && png_get_bit_depth(png, info) <= 8 &&
            png_get_valid(png, info, PNG_INFO_gAMA) == 0;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  return true;
}

bool read_png_rows(png_structp png, std::uint32_t height, std::uint8_t* row, RowResizer* resizer, std::size_t row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_read_row(png, row, nullptr);
    resizer->push_row({row, row_bytes});
  }
  return true;
}

// Nothing when the PNG is not one to read by rows.
Result<std::optional<RgbaImage>> decode_png_resized(std::span<const std::uint8_t> bytes,
                                                    const std::function<ImageSize(ImageSize)>& size_for,
                                                    ResizeFilter filter) {
  PngSource source{bytes.data(), bytes.size(), 0, "the PNG data is damaged"};
  PngReadRelease reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_jump_on_error, png_ignore_warning);
  if (!reader.png) return fail("the PNG reader could not be made");
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return fail("the PNG reader could not be made");
  png_set_read_fn(reader.png, &source, read_png_source);
  bool by_rows = false;
  if (!start_png_rows(reader.png, reader.info, by_rows)) return fail(source.error);
  const std::uint32_t width = png_get_image_width(reader.png, reader.info);
  const std::uint32_t height = png_get_image_height(reader.png, reader.info);
  const std::size_t row_bytes = png_get_rowbytes(reader.png, reader.info);
  if (auto checked = check_decoded_size(width, height); !checked) return fail(checked.error());
  if (!by_rows || row_bytes != std::size_t{width} * kRgbaChannels) return std::optional<RgbaImage>();

  const ImageSize to = size_for({width, height});
  auto resizer = RowResizer::create(width, height, to.width, to.height, filter);
  if (!resizer) return fail(resizer.error());
  std::vector<std::uint8_t> row(row_bytes);
  if (!read_png_rows(reader.png, height, row.data(), &*resizer, row_bytes)) return fail(source.error);
  auto scaled = resizer->finish();
  if (!scaled) return fail(scaled.error());
  return std::optional<RgbaImage>(std::move(*scaled));
}

// Weights of every output position along one side of `from` pixels scaled to `to`. The source
// pixel under an output pixel's centre always weighs at least one half before normalising (its
// centre lies within half a pixel of that centre and the support is at least half a pixel for
// the box, a whole pixel for the triangle), so the sum is never zero and no ratio of sizes can
// leave a position without weights.
RowResizer::Taps filter_taps(std::uint32_t from, std::uint32_t to, ResizeFilter filter) {
  const double scale = double(to) / double(from);
  const bool triangle = filter == ResizeFilter::triangle;
  const double support = triangle ? std::max(1.0, 1.0 / scale) : std::max(0.5, 0.5 / scale);
  const double last_centre = std::nextafter(double(from), 0.0);
  const double step = double(from) / double(to);
  const double inverse_support = 1.0 / support;
  RowResizer::Taps taps;
  taps.weights.reserve(std::size_t{to} * static_cast<std::size_t>(2 * support + 3));
  taps.first.reserve(to);
  taps.count.reserve(to);
  taps.offset.reserve(to);
  for (std::uint32_t j = 0; j < to; ++j) {
    const double centre = std::min((j + 0.5) * step, last_centre);
    const double low_edge = centre - support;
    const double high_edge = centre + support;
    const auto lowest = static_cast<std::uint32_t>(std::max(0.0, std::floor(low_edge)));
    const auto highest = static_cast<std::uint32_t>(std::min(double(from) - 1, std::ceil(high_edge)));
    // Zero weights at either end are left out.
    const std::size_t offset = taps.weights.size();
    std::uint32_t first = 0, last = 0;
    bool any = false;
    double sum = 0;
    for (std::uint32_t i = lowest; i <= highest; ++i) {
      const double w = triangle ? 1.0 - std::abs(i + 0.5 - centre) * inverse_support
                                : std::min(i + 1.0, high_edge) - std::max(double(i), low_edge);
      if (!(w > 0)) {
        if (any) taps.weights.push_back(0.0f);
        continue;
      }
      if (!any) first = i;
      any = true;
      last = i;
      taps.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    taps.offset.push_back(offset);
    if (!any || !(sum > 0)) {
      // Unreachable by the argument above; kept so that even a rounding surprise cannot divide by zero.
      taps.weights.resize(offset);
      taps.first.push_back(static_cast<std::uint32_t>(centre));
      taps.count.push_back(1);
      taps.weights.push_back(1.0f);
      continue;
    }
    taps.weights.resize(offset + (last - first + 1));
    taps.first.push_back(first);
    taps.count.push_back(last - first + 1);
    const auto inverse = static_cast<float>(1.0 / sum);
    for (std::size_t k = offset; k < taps.weights.size(); ++k) taps.weights[k] *= inverse;
  }
  return taps;
}

std::uint8_t to_channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

Status<> check_decoded_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("the image has no pixels");
  if (width > kMaxDecodedSide || height > kMaxDecodedSide || width * height > kMaxDecodedPixels) {
    return fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, too large to decode");
  }
  return ok();
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  if (is_bmp(bytes)) return decode_bmp_file(bytes);
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  return fail("the data is neither a PNG, a bitmap nor a JPEG image");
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

Result<RowResizer> RowResizer::create(std::uint32_t from_width, std::uint32_t from_height, std::uint32_t to_width,
                                      std::uint32_t to_height, ResizeFilter filter) {
  if (from_width == 0 || from_height == 0) return fail("the image has no pixels");
  if (!fits_codec(to_width, to_height)) return fail("the target size is outside what the codec can make");
  RowResizer r;
  r.from_width_ = from_width;
  r.from_height_ = from_height;
  r.across_ = filter_taps(from_width, to_width, filter);
  r.down_ = filter_taps(from_height, to_height, filter);
  r.premultiplied_.resize(std::size_t{from_width} * kRgbaChannels);
  r.out_.width = to_width;
  r.out_.height = to_height;
  r.out_.pixels.resize(std::size_t{to_width} * to_height * kRgbaChannels);
  return r;
}

// Colour channels are weighted by alpha here, and divided by the summed alpha when a row is emitted.
void RowResizer::premultiply(std::span<const std::uint8_t> row) {
  for (std::size_t i = 0; i < premultiplied_.size(); i += kRgbaChannels) {
    const float a = row[i + 3];
    premultiplied_[i] = row[i] * a;
    premultiplied_[i + 1] = row[i + 1] * a;
    premultiplied_[i + 2] = row[i + 2] * a;
    premultiplied_[i + 3] = a;
  }
}

// Rows are summed down first and each finished row scaled across once: a large image shrunk to a
// thumbnail then costs a pass over its pixels, not a filter per source row.
void RowResizer::emit_row(const std::vector<float>& sums) {
  std::uint8_t* out = &out_.pixels[std::size_t{done_rows_} * out_.width * kRgbaChannels];
  for (std::size_t x = 0; x < out_.width; ++x, out += kRgbaChannels) {
    float r = 0, g = 0, b = 0, a = 0;
    const float* w = &across_.weights[across_.offset[x]];
    const float* px = &sums[std::size_t{across_.first[x]} * kRgbaChannels];
    for (std::uint32_t k = 0; k < across_.count[x]; ++k, px += kRgbaChannels) {
      r += w[k] * px[0];
      g += w[k] * px[1];
      b += w[k] * px[2];
      a += w[k] * px[3];
    }
    out[0] = a > 0 ? to_channel(r / a) : 0;
    out[1] = a > 0 ? to_channel(g / a) : 0;
    out[2] = a > 0 ? to_channel(b / a) : 0;
    out[3] = to_channel(a);
  }
}

void RowResizer::push_row(std::span<const std::uint8_t> row) {
  if (rows_pushed_ >= from_height_ || row.size() < std::size_t{from_width_} * kRgbaChannels) return;
  const std::uint32_t y = rows_pushed_++;
  premultiply(row);
  const auto outputs = static_cast<std::uint32_t>(down_.first.size());
  while (started_rows_ < outputs && down_.first[started_rows_] <= y) {
    if (spare_rows_.empty()) {
      open_rows_.emplace_back(premultiplied_.size(), 0.0f);
    } else {
      open_rows_.push_back(std::move(spare_rows_.back()));
      spare_rows_.pop_back();
      std::fill(open_rows_.back().begin(), open_rows_.back().end(), 0.0f);
    }
    ++started_rows_;
  }
  for (std::uint32_t j = done_rows_; j < started_rows_; ++j) {
    const std::uint32_t k = y - down_.first[j];
    if (k >= down_.count[j]) continue;
    const float w = down_.weights[down_.offset[j] + k];
    std::vector<float>& sums = open_rows_[j - done_rows_];
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += w * premultiplied_[i];
  }
  while (done_rows_ < started_rows_ && down_.first[done_rows_] + down_.count[done_rows_] <= y + 1) {
    emit_row(open_rows_.front());
    spare_rows_.push_back(std::move(open_rows_.front()));
    open_rows_.pop_front();
    ++done_rows_;
  }
}

Result<RgbaImage> RowResizer::finish() {
  if (rows_pushed_ != from_height_ || done_rows_ != out_.height) return fail("the image ended before its last row");
  return std::move(out_);
}

Result<RgbaImage> resize_image(std::uint32_t from_width, std::uint32_t from_height, std::span<const std::uint8_t> rgba,
                               std::uint32_t to_width, std::uint32_t to_height, ResizeFilter filter) {
  if (auto checked = check_rgba(from_width, from_height, rgba); !checked) return fail(checked.error());
  auto resizer = RowResizer::create(from_width, from_height, to_width, to_height, filter);
  if (!resizer) return fail(resizer.error());
  const std::size_t row_bytes = std::size_t{from_width} * kRgbaChannels;
  for (std::uint32_t y = 0; y < from_height; ++y) resizer->push_row(rgba.subspan(y * row_bytes, row_bytes));
  return resizer->finish();
}

Result<RgbaImage> decode_image_resized(std::span<const std::uint8_t> bytes,
                                       const std::function<ImageSize(ImageSize)>& size_for, ResizeFilter filter) {
  if (is_png(bytes)) {
    auto scaled = decode_png_resized(bytes, size_for, filter);
    if (!scaled) return fail(scaled.error());
    if (*scaled) return std::move(**scaled);
  }
  auto image = decode_image(bytes);
  if (!image) return fail(image.error());
  const ImageSize to = size_for({image->width, image->height});
  return resize_image(image->width, image->height, image->pixels, to.width, to.height, filter);
}

}  // namespace tallowby::support
