// The engine is made on first use (loading a language takes a few hundred milliseconds) and kept.
#include "platform/linux/linux_ocr.h"

#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <climits>
#include <map>

namespace tallowby::platform::linux_os {

using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr const char* kEnglish = "eng";
// Orientation data, installed with the engine itself: not a language to read text in, but
// loading it finds the data folder without a complaint on stderr.
constexpr const char* kOrientationData = "osd";
// The engine's own diagnostics go here instead of standard error.
constexpr const char* kEngineLog = "/dev/null";
// Screenshots are of screens; without a resolution the engine guesses and says so on stderr.
constexpr int kScreenPixelsPerInch = 96;

// ISO 639-1 codes of locales to the engine's data names.
const std::map<std::string, std::string>& language_names() {
  static const std::map<std::string, std::string> names = {
      {"af", "afr"}, {"ar", "ara"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"},
      {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"},
      {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"},
      {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"},
      {"ka", "kat"}, {"kk", "kaz"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"ms", "msa"},
      {"mt", "mlt"}, {"nb", "nor"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"},
      {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"},
      {"sw", "swa"}, {"ta", "tam"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"}, {"vi", "vie"},
  };
  return names;
}

// "de_DE.UTF-8@euro" -> "deu"; "zh_TW" -> "chi_tra"; "C" and unknown languages -> "".
std::string engine_language(const std::string& locale) {
  const std::string name = locale.substr(0, locale.find_first_of(".@"));
  const std::string language = name.substr(0, name.find('_'));
  const std::string region = name.find('_') == std::string::npos ? "" : name.substr(name.find('_') + 1);
  if (language == "zh") return region == "TW" || region == "HK" || region == "MO" ? "chi_tra" : "chi_sim";
  const auto& names = language_names();
  const auto it = names.find(language);
  return it == names.end() ? "" : it->second;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> locale_ocr_languages(const System& system) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = system.env(name);
    if (locale && !locale->empty()) break;
  }
  std::vector<std::string> locales;
  // LANGUAGE is a preference list, honoured only when a real locale is in force.
  const std::string name = locale ? locale->substr(0, locale->find_first_of(".@")) : "";
  if (!name.empty() && name != "C" && name != "POSIX") {
    if (auto list = system.env("LANGUAGE")) locales = split(*list, ':');
    locales.push_back(*locale);
  }
  std::vector<std::string> wanted;
  for (const auto& l : locales) {
    const std::string language = engine_language(l);
    if (!language.empty() && std::find(wanted.begin(), wanted.end(), language) == wanted.end()) {
      wanted.push_back(language);
    }
  }
  return wanted;
}

std::string choose_ocr_languages(const std::vector<std::string>& wanted, const std::vector<std::string>& installed) {
  auto is_installed = [&](const std::string& l) {
    return l != kOrientationData && std::find(installed.begin(), installed.end(), l) != installed.end();
  };
  std::string chosen;
  for (const auto& language : wanted) {
    if (!is_installed(language)) continue;
    if (!chosen.empty()) chosen += "+";
    chosen += language;
  }
  if (chosen.empty() && is_installed(kEnglish)) chosen = kEnglish;
  return chosen;
}

void LinuxOcr::EngineEnd::operator()(tesseract::TessBaseAPI* api) const {
  api->End();
  std::default_delete<tesseract::TessBaseAPI>()(api);
}

LinuxOcr::Engine LinuxOcr::new_engine() {
  Engine engine(std::make_unique<tesseract::TessBaseAPI>().release());
  engine->SetVariable("debug_file", kEngineLog);
  return engine;
}

LinuxOcr::LinuxOcr(const System& system) : system_(system) {}
LinuxOcr::~LinuxOcr() = default;

Status<> LinuxOcr::ensure_engine() {
  if (engine_) return support::ok();
  std::vector<std::string> installed;
  {
    Engine probe = new_engine();
    (void)probe->Init(nullptr, kOrientationData);
    probe->GetAvailableLanguagesAsVector(&installed);
  }
  const std::string languages = choose_ocr_languages(locale_ocr_languages(system_), installed);
  if (languages.empty()) return fail("no recognition language is installed for the user's locale, nor English");
  Engine engine = new_engine();
  if (engine->Init(nullptr, languages.c_str()) != 0) {
    return fail("the recognition engine could not load the languages " + languages);
  }
  engine_ = std::move(engine);
  return support::ok();
}

Result<std::string> LinuxOcr::recognize(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba) {
  constexpr int kBytesPerPixel = 4;
  if (width == 0 || height == 0 || std::uint64_t{width} * kBytesPerPixel > INT_MAX || height > INT_MAX ||
      rgba.size() != std::uint64_t{width} * height * kBytesPerPixel) {
    return fail("the image handed to recognition is not a whole RGBA image");
  }
  std::lock_guard lock(mutex_);
  // The engine's parallel sections spin while they wait; on a busy machine a fixed team of
  // threads makes recognition ten times slower than one thread. A dynamic team shrinks with
  // the load. The setting belongs to the calling thread.
  omp_set_dynamic(1);
  if (auto ready = ensure_engine(); !ready) return fail("Could not create OCR engine: " + ready.error());
  engine_->SetImage(rgba.data(), static_cast<int>(width), static_cast<int>(height), kBytesPerPixel,
                    static_cast<int>(width) * kBytesPerPixel);
  engine_->SetSourceResolution(kScreenPixelsPerInch);
  std::unique_ptr<char[]> text(engine_->GetUTF8Text());
  engine_->Clear();
  if (!text) return fail("OCR failed: the engine could not recognise the image");
  return std::string(text.get());
}

}  // namespace tallowby::platform::linux_os
