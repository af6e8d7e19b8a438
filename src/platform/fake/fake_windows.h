// Scriptable window facts: windows with titles, processes, threads and visibility, in
// enumeration order, a foreground window and process image names.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace tallowby::platform::fake {

struct ScriptedWindow {
  WindowHandle handle = 0;
  std::optional<std::string> title;
  std::uint32_t process_id = 0;
  std::optional<std::uint64_t> thread_id;
  bool visible = true;
};

class FakeWindows : public Windows {
 public:
  // Adds the window at the end of the enumeration order, or replaces the one with its handle.
  void add_window(ScriptedWindow window);
  void set_foreground(std::optional<WindowHandle> window);
  void set_process_image_name(std::uint32_t process_id, std::optional<std::string> name);
  // The process the fake counts as the program's own (none by default).
  void set_own_process_id(std::uint32_t process_id);

  std::optional<WindowHandle> foreground_window() override;
  std::optional<std::string> window_title(WindowHandle window) override;
  std::uint32_t window_process_id(WindowHandle window) override;
  std::optional<std::uint64_t> window_thread_id(WindowHandle window) override;
  std::optional<std::string> process_image_name(std::uint32_t process_id) override;
  std::vector<WindowHandle> top_level_windows() override;
  bool is_window_visible(WindowHandle window) override;
  std::uint32_t own_process_id() const override;

 private:
  const ScriptedWindow* find_locked(WindowHandle window) const;

  mutable std::mutex mutex_;
  std::vector<ScriptedWindow> windows_;
  std::optional<WindowHandle> foreground_;
  std::map<std::uint32_t, std::string> image_names_;
  std::uint32_t own_process_id_ = 0;
};

}  // namespace tallowby::platform::fake
