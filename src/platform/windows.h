// Facts about the desktop's windows and the processes behind them: the foreground window,
// titles, owning processes and their image names, the top-level windows in enumeration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowby::platform {

// An opaque window identifier of the desktop; never 0.
using WindowHandle = std::uint64_t;

class Windows {
 public:
  virtual ~Windows() = default;

  // The window the user is working in, if the desktop names one.
  virtual std::optional<WindowHandle> foreground_window() = 0;

  // The window's title as the system gives it (invalid text already replaced by U+FFFD);
  // nullopt when the window has no title or is gone. Callers clean it themselves.
  virtual std::optional<std::string> window_title(WindowHandle window) = 0;

  // The id of the process that owns the window; 0 when unknown.
  virtual std::uint32_t window_process_id(WindowHandle window) = 0;

  // The id of the thread that created the window, where the system has thread ids for windows;
  // nullopt otherwise (callers then treat every window of the process alike).
  virtual std::optional<std::uint64_t> window_thread_id(WindowHandle window) = 0;

  // The file name (last path component) of the process's executable; nullopt when it cannot
  // be read.
  virtual std::optional<std::string> process_image_name(std::uint32_t process_id) = 0;

  // Every top-level window of the desktop, in the system's enumeration order.
  virtual std::vector<WindowHandle> top_level_windows() = 0;

  // True when the window is shown on screen (mapped and not hidden).
  virtual bool is_window_visible(WindowHandle window) = 0;

  // The id of this program's own process, whose windows are never another program's.
  virtual std::uint32_t own_process_id() const = 0;

  bool is_own_window(WindowHandle window) {
    const std::uint32_t pid = window_process_id(window);
    return pid != 0 && pid == own_process_id();
  }

  // Every visible top-level window owned by the process, in enumeration order.
  std::vector<WindowHandle> visible_windows_of_process(std::uint32_t process_id) {
    std::vector<WindowHandle> out;
    for (WindowHandle w : top_level_windows()) {
      if (window_process_id(w) == process_id && is_window_visible(w)) out.push_back(w);
    }
    return out;
  }
};

}  // namespace tallowby::platform
