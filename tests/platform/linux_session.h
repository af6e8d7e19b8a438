// Helpers for platform tests in the headless session: a command through the router on the
// Linux platform, child processes such as xclip started and ended by their id, and polling.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/app_context.h"
#include "commands/router.h"
#include "common/bounded_wait.h"
#include "platform/in_memory_app_host.h"
#include "platform/linux/linux_platform.h"

namespace tallowby::testing {

// An X server of the test's own, the size of the session's, so the clipboard is not shared with
// tests running beside it.
// DISPLAY points at it while the object lives (children such as xclip inherit it).
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool ready() const { return !name_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string previous_;
};

// The Linux platform with a fresh data folder under the session's temporary folder.
class LinuxApp {
 public:
  LinuxApp();
  ~LinuxApp();
  CommandReply invoke(const std::string& name, const support::Json& args = support::Json::object());

  platform::InMemoryAppHost host;
  platform::linux_os::LinuxPlatform facilities{host};
  support::ManagedStates states;  // outlives the runtime's threads
  support::Runtime runtime{2, 2};
  AppContext app{facilities.bundle(), runtime, states, ai_access::ServiceConfig{}};

 private:
  std::string appdata_;
};

// A child process with `input` on its standard input, ended by its id when the object goes.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::string& input);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

// A window manager (openbox) for the session, ended when the object goes; nullptr when it did not
// come up. Plain Xvfb has none: focus, activation, placing and stacking need one.
std::unique_ptr<ChildProcess> start_window_manager();

// Runs argv to its end and answers its standard output; `status`, when given, gets its wait status.
std::string run_and_read(const std::vector<std::string>& argv, int* status = nullptr);


}  // namespace tallowby::testing
