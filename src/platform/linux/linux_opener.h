// Opens files, web addresses and folders through the desktop's `xdg-open`.
#pragma once

#include <string>

#include "platform/opener.h"

namespace tallowby::platform::linux_os {

class LinuxOpener : public Opener {
 public:
  // `program` is looked up in PATH; tests point it at a recorder.
  explicit LinuxOpener(std::string program = "xdg-open");

  support::Status<> open_path(const std::string& file) override;
  support::Status<> open_url(const std::string& url) override;
  support::Status<> open_folder(const std::string& folder) override;

 private:
  support::Status<> start(const std::string& argument);

  std::string program_;
};

}  // namespace tallowby::platform::linux_os
