// Window facts on X11 through EWMH, X-Resource and /proc.
#include "platform/linux/linux_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "support/text.h"

namespace tallowby::platform::linux_os {

namespace {

// Deleter for the list that Xutf8TextPropertyToTextList allocates, so it is freed on every return
// path; a null list is skipped.
struct StringListFreer {
  void operator()(char** list) const {
    if (list != nullptr) XFreeStringList(list);
  }
};

// Reads `property` on `w` as 32-bit words and takes the first as a window id. A missing property,
// another format, an empty list or None all give nothing.
std::optional<Window> first_window(Display* d, Window w, std::string_view property) {
  auto prop = read_property(d, w, intern_atom(d, property));
  if (!prop || prop->format != 32) return std::nullopt;
  auto words = prop->words();
  if (words.empty() || words[0] == None) return std::nullopt;
  return static_cast<Window>(words[0]);
}

// The child of the root that holds `w` (the window itself when it is one).
Window top_level_of(Display* d, Window w) {
  ErrorTrap trap(d);
  const Window root = DefaultRootWindow(d);
  // Climbs parents until the root's child is reached. The cap of 64 steps ends the walk even if no
  // root is met, and then the last window visited is returned.
  for (int depth = 0; depth < 64 && w != root && w != None; ++depth) {
    Window root_ret = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    const bool queried = XQueryTree(d, w, &root_ret, &parent, &children, &n) != 0;
    XOwned<Window> owned(children);
    // A failed query ends the walk at the window reached so far instead of reporting nothing.
    if (!queried) return w;
    // For example, focus on window F whose parent P has the root as parent: F moves to P, then P
    // is returned.
    if (parent == root || parent == None) return w;
    w = parent;
  }
  return w;
}

// The WM_NAME fallback: the text property is converted to UTF-8 strings, and only the first string
// is used.
std::optional<std::string> wm_name(Display* d, Window w) {
  ErrorTrap trap(d);
  XTextProperty text{};
  if (!XGetWMName(d, w, &text) || text.value == nullptr) return std::nullopt;
  XOwned<unsigned char> value(text.value);
  char** raw = nullptr;
  int count = 0;
  // Negative results are errors. A positive result counts characters that could not be converted,
  // yet still yields a list, so a partly converted title is kept.
  if (Xutf8TextPropertyToTextList(d, &text, &raw, &count) < Success) return std::nullopt;
  std::unique_ptr<char*, StringListFreer> list(raw);
  if (list == nullptr || count <= 0 || list.get()[0] == nullptr) return std::nullopt;
  return std::string(list.get()[0]);
}

// Asks the X-Resource extension which process owns the client behind `w`. The result is 0 when the
// extension is absent, the query fails or no PID entry comes back.
std::uint32_t client_process_id(Display* d, Window w) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return 0;
  ErrorTrap trap(d);
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* raw = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &raw) != Success) return 0;
  // The lambda captures `count` after the query has filled it, so the array is destroyed with the
  // server's count.
  auto destroy = [count](XResClientIdValue* ids) { XResClientIdsDestroy(count, ids); };
  std::unique_ptr<XResClientIdValue, decltype(destroy)> owned(raw, destroy);
  XResClientIdValue* const ids = owned.get();
  std::uint32_t pid = 0;
  // Only the first PID-typed entry is used; a non-positive pid there still ends the search and
  // leaves 0.
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
    const pid_t p = XResGetClientPid(&ids[i]);
    if (p > 0) pid = static_cast<std::uint32_t>(p);
    break;
  }
  return pid;
}

}  // namespace

// `tried_` is set before opening, so a failed open is never retried and later calls get nullptr at
// once.
Display* LinuxWindows::display() {
  if (!tried_) {
    tried_ = true;
    display_ = open_own_display();
  }
  return display_.get();
}

// Prefers the window manager's _NET_ACTIVE_WINDOW on the root, then falls back to the focus
// window.
std::optional<WindowHandle> LinuxWindows::foreground_window() {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (d == nullptr) return std::nullopt;
  if (auto active = first_window(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW")) return *active;
  // Without a window manager: the top-level window holding the keyboard focus.
  ErrorTrap trap(d);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // PointerRoot means the focus follows the pointer, so no single window holds it.
  if (focus == None || focus == PointerRoot) return std::nullopt;
  const Window top = top_level_of(d, focus);
  // A focus window that vanished during the walk shows up as a trapped error and gives nothing.
  if (trap.failed()) return std::nullopt;
  return top;
}

// _NET_WM_NAME is taken only as 8-bit data, otherwise WM_NAME is used. Both pass through
// to_valid_utf8, and an empty title becomes nullopt.
std::optional<std::string> LinuxWindows::window_title(WindowHandle window) {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> title;
  if (auto prop = read_property(d, window, intern_atom(d, "_NET_WM_NAME")); prop && prop->format == 8) {
    title = support::to_valid_utf8(prop->bytes);
  } else {
    title = wm_name(d, window);
    if (title) title = support::to_valid_utf8(*title);
  }
  if (title && title->empty()) return std::nullopt;
  return title;
}

std::uint32_t LinuxWindows::window_process_id(WindowHandle window) {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (d == nullptr) return 0;
  // A pid of 0 in _NET_WM_PID counts as absent and falls through to the server query; 0 is
  // returned when both fail.
  if (auto prop = read_property(d, window, intern_atom(d, "_NET_WM_PID")); prop && prop->format == 32) {
    auto words = prop->words();
    if (!words.empty() && words[0] != 0) return words[0];
  }
  // Clients that do not name their process (xclip, toolkit helper windows): ask the server.
  return client_process_id(d, window);
}

// Takes no lock and uses no X connection; it reads only the /proc link. Pid 0 or an unreadable
// link gives nothing.
std::optional<std::string> LinuxWindows::process_image_name(std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(process_id) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string name = exe.filename().string();
  // A replaced or removed executable is reported with this suffix.
  constexpr std::string_view kDeleted = " (deleted)";
  // For example, "/usr/bin/foo (deleted)" has the filename "foo (deleted)", which becomes "foo".
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  if (name.empty()) return std::nullopt;
  return support::to_valid_utf8(name);
}

std::vector<WindowHandle> LinuxWindows::top_level_windows() {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (d == nullptr) return {};
  const Window root = DefaultRootWindow(d);
  // Front to back, as windows are enumerated elsewhere: of a program's several windows, the one
  // in front is taken for its copy. The window manager lists them back to front, and so does the
  // server's list of the root's children (the top-level windows when there is no manager).
  std::vector<WindowHandle> out;
  // _NET_CLIENT_LIST_STACKING holds only the clients the window manager handles; it is reversed so
  // the topmost comes first.
  if (auto prop = read_property(d, root, intern_atom(d, "_NET_CLIENT_LIST_STACKING")); prop && prop->format == 32) {
    for (auto w : prop->words()) out.push_back(w);
    std::reverse(out.begin(), out.end());
    return out;
  }
  ErrorTrap trap(d);
  Window root_ret = None, parent = None;
  Window* children = nullptr;
  unsigned int n = 0;
  const bool queried = XQueryTree(d, root, &root_ret, &parent, &children, &n) != 0;
  XOwned<Window> owned(children);
  // A failed query or a root without children leaves the list empty.
  if (queried && children != nullptr) out.assign(children, children + n);
  std::reverse(out.begin(), out.end());
  return out;
}

// Only IsViewable counts: a window that is mapped under an unmapped ancestor, unmapped or already
// gone gives false.
bool LinuxWindows::is_window_visible(WindowHandle window) {
  std::lock_guard lock(mutex_);
  Display* d = display();
  if (d == nullptr) return false;
  ErrorTrap trap(d);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, window, &attrs)) return false;
  if (trap.failed()) return false;
  return attrs.map_state == IsViewable;
}

// Needs neither the display nor the mutex.
std::uint32_t LinuxWindows::own_process_id() const { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tallowby::platform::linux_os
