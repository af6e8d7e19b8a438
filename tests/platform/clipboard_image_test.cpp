// Images on the real X clipboard: read from another client, written for other clients, and a
// whole screenshot capture with recognition on the Linux platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "library/image_clips.h"
#include "library/search.h"
#include "platform/in_memory_app_host.h"
#include "platform/linux/linux_clipboard.h"
#include "platform/linux/linux_platform.h"
#include "support/image.h"

extern char** environ;

namespace tallowby::platform::linux_os {
namespace {

namespace fs = std::filesystem;
using support::RgbaImage;

fs::path temp_file(const std::string& name) {
  return fs::temp_directory_path() / ("tallowby-" + std::to_string(::getpid()) + "-" + name);
}

// `xclip -i` serving a file on CLIPBOARD until it is ended.
class XclipServer {
 public:
  XclipServer(const std::string& target, const fs::path& file) {
    const std::string path = file.string();
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", target.c_str(), "-i", path.c_str(), "-quiet", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "xclip", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~XclipServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The image the clipboard gives once the other client has taken it (bounded wait).
support::Result<RgbaImage> read_image_when_served(Clipboard& clipboard) {
  auto image = clipboard.read_image();
  for (int i = 0; i < 100 && !image; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    image = clipboard.read_image();
  }
  return image;
}

std::vector<std::uint8_t> xclip_output(const std::string& target) {
  const std::string command = "xclip -selection clipboard -t " + target + " -o";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::vector<std::uint8_t> out;
  if (!pipe) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.insert(out.end(), buffer, buffer + n);
  return out;
}

RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 13);
  return image;
}

TEST(LinuxClipboardImages, ReadsPngAndBitmapOwners) {
  const RgbaImage image = pattern(300, 200);
  const fs::path png = temp_file("in.png");
  const fs::path bmp = temp_file("in.bmp");
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(support::encode_png(300, 200, image.pixels)->data()),
                                             static_cast<std::streamsize>(support::encode_png(300, 200, image.pixels)->size()));
  const auto bmp_bytes = support::encode_bmp(300, 200, image.pixels).value();
  std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(bmp_bytes.data()), static_cast<std::streamsize>(bmp_bytes.size()));

  LinuxClipboard clipboard;
  for (const auto& [target, file] : {std::pair{std::string("image/png"), png}, std::pair{std::string("image/bmp"), bmp}}) {
    XclipServer server(target, file);
    ASSERT_TRUE(server.started());
    auto read = read_image_when_served(clipboard);
    ASSERT_TRUE(read) << target << ": " << read.error();
    EXPECT_EQ(*read, image) << target;
  }
  fs::remove(png);
  fs::remove(bmp);

  const fs::path text = temp_file("in.txt");
  std::ofstream(text) << "only text";
  XclipServer server("UTF8_STRING", text);
  auto served = clipboard.read_text();
  for (int i = 0; i < 100 && !(served && *served == "only text"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    served = clipboard.read_text();
  }
  ASSERT_TRUE(served && *served == "only text");
  EXPECT_FALSE(clipboard.read_image()) << "text alone is no image";
  fs::remove(text);
}

TEST(LinuxClipboardImages, WritesPngAndBitmapForOtherClients) {
  const RgbaImage image = pattern(640, 480);  // large enough to go in increments
  LinuxClipboard clipboard;
  ASSERT_TRUE(clipboard.write_image(image));
  auto png = support::decode_image(xclip_output("image/png"));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(*png, image);
  auto bmp = support::decode_dib(xclip_output("image/bmp"));
  ASSERT_TRUE(bmp) << bmp.error();
  EXPECT_EQ(*bmp, image);
}

TEST(LinuxClipboardImages, ScreenshotCaptureRecognisesTheWordsOnTheClipboard) {
  const fs::path appdata = temp_file("appdata");
  fs::create_directories(appdata);
  ::setenv("APPDATA", appdata.c_str(), 1);
  const fs::path shot = temp_file("shot.png");
  const std::string render = "/usr/bin/convert -size 900x200 xc:white -font DejaVu-Sans -pointsize 48 -annotate +20+100 "
                             "'quarterly lighthouse' '" + shot.string() + "'";
  ASSERT_EQ(std::system(render.c_str()), 0);

  InMemoryAppHost host;
  LinuxPlatform facilities(host);
  XclipServer server("image/png", shot);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(read_image_when_served(facilities.bundle().clipboard));

  auto result = library::save_image_clip(facilities.bundle());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "db_insert_ok") << result->message.value_or("");
  EXPECT_EQ(result->ocr_status, "ok");
  ASSERT_TRUE(result->clip);
  EXPECT_NE(result->clip->content.find("lighthouse"), std::string::npos) << result->clip->content;
  EXPECT_NE(result->clip->clipboard_formats.value_or("").find("image/png"), std::string::npos)
      << result->clip->clipboard_formats.value_or("(none)");
  auto found = library::search(facilities.bundle().system, "lighthouse");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().path, result->clip->path);

  fs::remove(shot);
  fs::remove_all(appdata);
}

}  // namespace
}  // namespace tallowby::platform::linux_os
