// Scriptable window facts.
#include "platform/fake/fake_windows.h"

#include <algorithm>

namespace tallowby::platform::fake {

// Adding a window whose handle is already listed replaces it in place, keeping its position in
// top_level_windows order; a new handle is appended.
void FakeWindows::add_window(ScriptedWindow window) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const ScriptedWindow& w) { return w.handle == window.handle; });
  if (it != windows_.end()) {
    *it = std::move(window);
  } else {
    windows_.push_back(std::move(window));
  }
}

// The foreground handle need not be among the added windows.
void FakeWindows::set_foreground(std::optional<WindowHandle> window) {
  std::lock_guard lock(mutex_);
  foreground_ = window;
}

void FakeWindows::set_process_image_name(std::uint32_t process_id, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  if (name) {
    image_names_[process_id] = *name;
  } else {
    image_names_.erase(process_id);
  }
}

// Callers must already hold mutex_; the pointer aims into windows_ and is valid only while that
// lock is held and windows_ is unchanged.
const ScriptedWindow* FakeWindows::find_locked(WindowHandle window) const {
  for (const auto& w : windows_) {
    if (w.handle == window) return &w;
  }
  return nullptr;
}

std::optional<WindowHandle> FakeWindows::foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<std::string> FakeWindows::window_title(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const ScriptedWindow* w = find_locked(window);
  // An unknown window has no title, the same as a known window whose title is unset.
  return w ? w->title : std::nullopt;
}

std::uint32_t FakeWindows::window_process_id(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const ScriptedWindow* w = find_locked(window);
  // An unknown window reports process id 0.
  return w ? w->process_id : 0;
}

std::optional<std::uint64_t> FakeWindows::window_thread_id(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const ScriptedWindow* w = find_locked(window);
  return w ? w->thread_id : std::nullopt;
}

std::optional<std::string> FakeWindows::process_image_name(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  auto it = image_names_.find(process_id);
  if (it == image_names_.end()) return std::nullopt;
  return it->second;
}

// Lists handles in the order they were first added, including windows that are not visible.
std::vector<WindowHandle> FakeWindows::top_level_windows() {
  std::lock_guard lock(mutex_);
  std::vector<WindowHandle> out;
  for (const auto& w : windows_) out.push_back(w.handle);
  return out;
}

bool FakeWindows::is_window_visible(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const ScriptedWindow* w = find_locked(window);
  // Unknown windows count as not visible.
  return w && w->visible;
}

// Only stored for own_process_id; it does not change any window's process id.
void FakeWindows::set_own_process_id(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  own_process_id_ = process_id;
}

std::uint32_t FakeWindows::own_process_id() const {
  std::lock_guard lock(mutex_);
  return own_process_id_;
}

}  // namespace tallowby::platform::fake
