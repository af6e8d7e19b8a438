// Recognition on the real engine, and the choice of its languages from the user's locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/linux/linux_ocr.h"
#include "platform/linux/linux_system.h"
#include "support/image.h"

namespace tallowby::platform::linux_os {
namespace {

namespace fs = std::filesystem;

// A LinuxSystem whose environment lookups answer only from the given map, so each case sees
// exactly its own locale variables.
class LocaleOnly : public LinuxSystem {
 public:
  explicit LocaleOnly(std::map<std::string, std::string> env) : env_(std::move(env)) {}
  // A name absent from the map answers nullopt, as an unset variable would.
  std::optional<std::string> env(const std::string& name) const override {
    auto it = env_.find(name);
    return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

 private:
  std::map<std::string, std::string> env_;
};

TEST(OcrLanguages, FromTheLocaleThatAreInstalled) {
  using Env = std::map<std::string, std::string>;
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    Env env;
    List installed;
    std::string chosen;
  };
  // "osd" is installed alongside English; the last case shows that it alone is never chosen and
  // gives an empty answer.
  const List english = {"eng", "osd"};
  const Case cases[] = {
      {"no locale at all", {}, english, "eng"},
      {"C locale", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {"deu", "eng"}, "eng"},
      {"German installed", {{"LANG", "de_DE.UTF-8"}}, {"deu", "eng", "osd"}, "deu"},
      {"German missing falls back to English", {{"LANG", "de_DE.UTF-8"}}, english, "eng"},
      {"LC_ALL wins over LANG", {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"fra", "deu", "eng"}, "fra"},
      {"LANGUAGE list in order", {{"LANG", "de_AT.UTF-8@euro"}, {"LANGUAGE", "nl:de:en"}}, {"deu", "nld", "eng"},
       "nld+deu+eng"},
      {"Chinese scripts by region", {{"LANG", "zh_TW.UTF-8"}}, {"chi_tra", "chi_sim"}, "chi_tra"},
      {"orientation data is no language", {{"LANG", "xx_YY"}}, {"osd"}, ""},
  };
  // The locale is read through LocaleOnly, then only languages present in `installed` are kept;
  // several are joined with '+', e.g. "nld+deu+eng".
  for (const auto& c : cases) {
    EXPECT_EQ(choose_ocr_languages(locale_ocr_languages(LocaleOnly(c.env)), c.installed), c.chosen) << c.name;
  }
}

TEST(LinuxOcr, RecognisesRenderedWords) {
  // The process id keeps the image name apart from other test processes running at the same time.
  const fs::path png = fs::temp_directory_path() / ("tallowby-ocr-" + std::to_string(::getpid()) + ".png");
  const std::string render = "/usr/bin/convert -size 800x200 xc:white -font DejaVu-Sans -pointsize 48 -annotate +20+100 "
                             "'hello world' '" + png.string() + "'";
  // ImageMagick's convert must exit with 0, or there is no image to read.
  ASSERT_EQ(std::system(render.c_str()), 0) << render;
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are already in memory, so the file is removed before decoding.
  fs::remove(png);
  auto image = support::decode_image(bytes);
  ASSERT_TRUE(image) << image.error();

  LinuxSystem system;
  LinuxOcr ocr(system);
  auto text = ocr.recognize(image->width, image->height, image->pixels);
  ASSERT_TRUE(text) << text.error();
  std::string lower = *text;
  // Lowercased so the engine's letter case does not matter; the unsigned char cast keeps tolower
  // defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(lower.find("hello world"), std::string::npos) << *text;

  // A 2x2 image given only 3 bytes must not count as recognised.
  EXPECT_FALSE(ocr.recognize(2, 2, std::vector<std::uint8_t>(3)));
}

}  // namespace
}  // namespace tallowby::platform::linux_os
