// System-wide hotkeys on X11: key grabs on the root window, served by a thread with its own X
// connection that hands every press and release to the main loop.
#pragma once

#include <memory>
#include <mutex>

#include "platform/app_host.h"
#include "platform/global_shortcuts.h"

namespace tallowby::platform::linux_os {

class LinuxGlobalShortcuts : public GlobalShortcuts {
 public:
  // Nothing touches the display until the first registration.
  explicit LinuxGlobalShortcuts(AppHost& host);
  ~LinuxGlobalShortcuts() override;
  LinuxGlobalShortcuts(const LinuxGlobalShortcuts&) = delete;
  LinuxGlobalShortcuts& operator=(const LinuxGlobalShortcuts&) = delete;

  void set_handler(Handler handler) override;
  support::Status<> register_hotkey(const Hotkey& hotkey) override;
  support::Status<> unregister_all() override;

  class Worker;

 private:
  AppHost& host_;
  std::mutex handler_mutex_;  // apart from mutex_: key events read it while a request waits
  std::shared_ptr<Handler> handler_;
  std::mutex mutex_;
  std::unique_ptr<Worker> worker_;  // started on first registration
};

}  // namespace tallowby::platform::linux_os
