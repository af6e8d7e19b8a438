// Images on the real X clipboard: read from another client, written for other clients, and a
// whole screenshot capture with recognition through the router.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/linux_session.h"
#include "support/image.h"

namespace tallowby::testing {
namespace {

using support::Json;
using support::RgbaImage;

// Copies the encoded bytes into a string so they can be fed to xclip's standard input; as_bytes
// below only views the string's storage, so its span is valid only while that string lives.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// xclip with -quiet stays in the foreground, so the test holds the returned process in a local for
// as long as that target must stay on offer.
ChildProcess xclip_image_input(const std::string& target, const std::string& bytes) {
  return ChildProcess({"xclip", "-selection", "clipboard", "-t", target, "-i", "-quiet"}, bytes);
}

std::string xclip_image_output(const std::string& target) {
  return run_and_read({"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
  // The size is computed in std::size_t so w * h * 4 is not evaluated in 32-bit arithmetic.
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // Every fourth byte is alpha and set to 255, so each pixel is opaque; the other bytes are i *
    // 13 truncated to eight bits, e.g. i = 1 gives 13 and i = 20 gives 260 - 256 = 4.
    image.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 13);
  }
  return image;
}

TEST(LinuxClipboardImages, ReadsPngAndBitmapOwnersButNotText) {
  LinuxApp t;
  platform::Clipboard& clipboard = t.facilities.bundle().clipboard;
  const RgbaImage image = pattern(300, 200);
  const std::pair<std::string, std::string> owners[] = {
      {"image/png", as_text(support::encode_png(300, 200, image.pixels).value())},
      {"image/bmp", as_text(support::encode_bmp(300, 200, image.pixels).value())},
  };
  // One owner per iteration: the xclip process ends with the iteration, and the next one takes the
  // selection over.
  for (const auto& [target, bytes] : owners) {
    auto xclip = xclip_image_input(target, bytes);
    // Starts as a failure so the message printed on timeout always carries an error, and
    // eventually overwrites it with each attempt's result.
    support::Result<RgbaImage> read = support::fail("not read");
    EXPECT_TRUE(eventually([&] { return (read = clipboard.read_image()).ok(); })) << target << ": " << read.error();
    if (read) {
      EXPECT_EQ(*read, image) << target;
    }
  }

  // A text-only owner replaces the bitmap owner; waiting for text to be readable ensures the image
  // check below sees this owner and not the previous one.
  auto text = ChildProcess({"xclip", "-selection", "clipboard", "-i", "-quiet"}, "only text");
  ASSERT_TRUE(eventually([&] { return clipboard.read_text().ok(); }));
  EXPECT_FALSE(clipboard.read_image()) << "text alone is no image";
}

TEST(LinuxClipboardImages, WritesPngAndBitmapForOtherClients) {
  LinuxApp t;
  // 640 × 480 × 4 = 1,228,800 bytes of pixels.
  const RgbaImage image = pattern(640, 480);  // large enough to go in increments
  ASSERT_TRUE(t.facilities.bundle().clipboard.write_image(image));
  auto png = support::decode_image(as_bytes(xclip_image_output("image/png")));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(*png, image);
  // The image/bmp target is decoded as a DIB, not through the generic image decoder used for PNG.
  auto bmp = support::decode_dib(as_bytes(xclip_image_output("image/bmp")));
  ASSERT_TRUE(bmp) << bmp.error();
  EXPECT_EQ(*bmp, image);
}

TEST(LinuxClipboardImages, ScreenshotCaptureRecognisesTheWordsOnTheClipboard) {
  LinuxApp t;
  // The process id in the file name keeps concurrent runs from overwriting each other's
  // screenshot.
  const auto shot = std::filesystem::temp_directory_path() / ("tallowby-shot-" + std::to_string(::getpid()) + ".png");
  const std::string render = "/usr/bin/convert -size 900x200 xc:white -font DejaVu-Sans -pointsize 48 "
                             "-annotate +20+100 'quarterly lighthouse' '" + shot.string() + "'";
  // Needs ImageMagick's convert at /usr/bin; a nonzero exit fails the test before any clipboard
  // work.
  ASSERT_EQ(std::system(render.c_str()), 0);
  std::ifstream in(shot, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is removed before any assertion can leave the test early.
  std::filesystem::remove(shot);

  auto xclip = xclip_image_input("image/png", png);
  // The save is invoked only once the image is readable, so it captures xclip's content rather
  // than what an earlier owner left.
  ASSERT_TRUE(eventually([&] { return t.facilities.bundle().clipboard.read_image().ok(); }));
  auto reply = t.invoke("save_clipboard_image_clip");
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  const Json result = reply.value();
  EXPECT_EQ(result["status"], "db_insert_ok") << result.dump();
  EXPECT_EQ(result["ocr_status"], "ok");
  EXPECT_NE(result["clip"]["content"].get<std::string>().find("lighthouse"), std::string::npos) << result.dump();
  // The formats are stored as JSON array text, so the comparison is against a string, not a Json
  // array.
  EXPECT_EQ(result["clip"]["clipboard_formats"], "[\"TARGETS\",\"image/png\"]");
  EXPECT_EQ(result["clip"]["source_app"], "xclip");

  auto found = t.invoke("search", Json{{"query", "lighthouse"}});
  ASSERT_TRUE(found.ok());
  // Exactly one clip may match, so the saved screenshot is the only indexed text containing the
  // word.
  ASSERT_EQ(found.value().size(), 1u);
  EXPECT_EQ(found.value()[0]["path"], result["clip"]["path"]);

  ASSERT_TRUE(t.invoke("copy_clip_image", Json{{"path", result["clip"]["path"]}}).ok());
  auto copied = support::decode_image(as_bytes(xclip_image_output("image/png")));
  ASSERT_TRUE(copied);
  // The width matches the 900-pixel canvas rendered above.
  EXPECT_EQ(copied->width, 900u);
}

// A program that offers its image only as a JPEG (a photo's own bytes): a screenshot is taken
// from it as from a PNG, never answered as no image.
TEST(LinuxClipboardImages, AJpegOnlyOwnerGivesAScreenshotClip) {
  LinuxApp t;
  // jpg:- makes convert write the JPEG bytes to standard output.
  const std::string jpeg = run_and_read({"/usr/bin/convert", "-size", "64x48", "xc:#3366cc", "jpg:-"});
  // Guards against an empty or truncated output before it is offered.
  ASSERT_GT(jpeg.size(), 100u);
  auto xclip = xclip_image_input("image/jpeg", jpeg);
  platform::Clipboard& clipboard = t.facilities.bundle().clipboard;
  // Until xclip owns the selection, an earlier test's content (kept after it ended) is there.
  const std::vector<std::string> jpeg_only = {"TARGETS", "image/jpeg"};
  // Exact equality with the two-name list confirms xclip now owns the selection and offers no PNG,
  // so the read below must decode the JPEG itself.
  ASSERT_TRUE(eventually([&] {
    auto formats = clipboard.read_formats();
    return formats && formats->names == jpeg_only;
  }));
  support::Result<RgbaImage> read = clipboard.read_image();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 64u);
  EXPECT_EQ(read->height, 48u);
  // JPEG is lossy, so each channel of the first pixel may differ by up to 4 from the #3366cc
  // source (0x33, 0x66, 0xCC).
  auto near = [](int a, int b) { return a - b <= 4 && b - a <= 4; };
  EXPECT_TRUE(near(read->pixels[0], 0x33) && near(read->pixels[1], 0x66) && near(read->pixels[2], 0xCC))
      << int(read->pixels[0]) << " " << int(read->pixels[1]) << " " << int(read->pixels[2]);

  auto reply = t.invoke("save_clipboard_image_clip");
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  EXPECT_EQ(reply.value()["status"], "db_insert_ok") << reply.value().dump();
  EXPECT_EQ(reply.value()["clip"]["image_width"], 64);
  EXPECT_EQ(reply.value()["clip"]["clipboard_formats"], "[\"TARGETS\",\"image/jpeg\"]");
}

}  // namespace
}  // namespace tallowby::testing
