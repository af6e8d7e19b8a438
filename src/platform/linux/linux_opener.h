// Opens files, web addresses and folders through the desktop's `xdg-open`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/opener.h"

namespace tallowby::platform::linux_os {

class LinuxOpener : public Opener {
 public:
  // xdg-open reports a missing or failing handler by its exit status, within well under a
  // second; but where it runs the handler itself (a desktop it does not know), it lasts as long
  // as the handler's window. Still running after this long, the handler has started.
  static constexpr std::chrono::milliseconds kReportWindow{3000};

  // `program` is looked up in PATH; tests point it at a recorder.
  explicit LinuxOpener(std::string program = "xdg-open", std::chrono::milliseconds report_window = kReportWindow);

  support::Status<> open_path(const std::string& file) override;
  support::Status<> open_url(const std::string& url) override;
  support::Status<> open_folder(const std::string& folder) override;

 private:
  support::Status<> start(const std::string& argument);
  support::Status<> await_report(pid_t pid) const;

  std::string program_;
  std::chrono::milliseconds report_window_;
};

}  // namespace tallowby::platform::linux_os
