// Window facts on X11: the EWMH properties of the window manager and the clients, process ids
// from _NET_WM_PID or the X-Resource extension, image names from /proc, top-level windows front
// to back. Own X connection.
#pragma once

#include <mutex>

#include "platform/linux/x_display.h"
#include "platform/windows.h"

namespace tallowby::platform::linux_os {

class LinuxWindows : public Windows {
 public:
  std::optional<WindowHandle> foreground_window() override;
  std::optional<std::string> window_title(WindowHandle window) override;
  std::uint32_t window_process_id(WindowHandle window) override;
  // X11 has no thread ids for windows.
  std::optional<std::uint64_t> window_thread_id(WindowHandle) override { return std::nullopt; }
  std::optional<std::string> process_image_name(std::uint32_t process_id) override;
  std::vector<WindowHandle> top_level_windows() override;
  bool is_window_visible(WindowHandle window) override;
  std::uint32_t own_process_id() const override;

 private:
  // The connection, opened on first use; nullptr without a display. Called with mutex_ held.
  Display* display();

  std::mutex mutex_;
  DisplayPtr display_;
  bool tried_ = false;
};

}  // namespace tallowby::platform::linux_os
