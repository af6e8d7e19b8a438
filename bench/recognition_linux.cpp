// Recognition time for a 1920 x 1080 screenshot full of text, on the real engine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "library/screenshots/image_clips.h"
#include "platform/linux/linux_ocr.h"
#include "platform/linux/linux_system.h"
#include "support/image.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowby;

// Renders 30 lines of text in black on a white 1920x1080 PNG with ImageMagick's convert, in the
// temp directory. It reads the file back as bytes, deletes it, and decodes it to RGBA. A failed
// render aborts the whole program, and a failed decode throws through value().
support::RgbaImage screenshot() {
  const fs::path png = fs::temp_directory_path() / "tallowby-bench-screenshot.png";
  std::string text;
  for (int line = 0; line < 30; ++line) {
    text += "Line " + std::to_string(line) + ": quarterly figures for the harbour office, draft " +
            std::to_string(line * 7) + "\\n";
  }
  const std::string render = "/usr/bin/convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 22 "
                             "-annotate +40+40 '" + text + "' '" + png.string() + "'";
  if (std::system(render.c_str()) != 0) std::abort();
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(png);
  return support::decode_image(bytes).value();
}

void BM_RecognizeScreenshot(benchmark::State& state) {
  const support::RgbaImage image = screenshot();
  platform::linux_os::LinuxSystem system;
  platform::linux_os::LinuxOcr ocr(system);
  (void)ocr.recognize(image.width, image.height, image.pixels);  // loads the engine once
  std::size_t characters = 0;
  for (auto _ : state) {
    const auto outcome = library::screenshot_ocr(ocr, image.width, image.height, image.pixels);
    // Only the last iteration's text length reaches the counter.
    characters = outcome.text.size();
  }
  state.counters["characters"] = double(characters);
}
// Exactly five iterations, timed by wall clock and reported in milliseconds.
BENCHMARK(BM_RecognizeScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
