// Recognition on Tesseract, in the installed languages of the user's locale (English otherwise).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ocr.h"
#include "platform/system.h"

namespace tesseract {
class TessBaseAPI;
}

namespace tallowby::platform::linux_os {

// The recognition languages the user's locale asks for, as Tesseract names them, in order of
// preference: the LANGUAGE list, then LC_ALL, LC_MESSAGES or LANG (the first one set).
std::vector<std::string> locale_ocr_languages(const System& system);

// The wanted languages that are installed, joined with "+"; "eng" when none of them is but
// English is; empty when nothing usable is installed.
std::string choose_ocr_languages(const std::vector<std::string>& wanted, const std::vector<std::string>& installed);

class LinuxOcr : public Ocr {
 public:
  explicit LinuxOcr(const System& system);
  ~LinuxOcr() override;

  support::Result<std::string> recognize(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgba) override;

 private:
  struct EngineEnd {
    void operator()(tesseract::TessBaseAPI* api) const;
  };
  using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineEnd>;

  static Engine new_engine();
  support::Status<> ensure_engine();

  const System& system_;
  std::mutex mutex_;  // the engine serves one recognition at a time
  Engine engine_;
};

}  // namespace tallowby::platform::linux_os
