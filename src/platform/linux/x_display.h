// Shared X11 helpers for the platform's own connections: opening one (thread-safe Xlib),
// trapping protocol errors on the calling thread, atoms and window properties.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowby::platform::linux_os {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// What Xlib hands out and XFree takes back; owned, so a throw on the way cannot leak it.
struct XFreer {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};
template <class T>
using XOwned = std::unique_ptr<T, XFreer>;

// A connection of its own to $DISPLAY, or nullptr. Xlib is switched to thread-safe mode first
// and the error handler below installed.
DisplayPtr open_own_display();

// While alive, X errors caused on this thread by requests on `display` are recorded instead of
// ending the process (Xlib's default) or reaching the toolkit's handler. The one process-wide
// handler is installed once and only ever chains, so traps on other threads cannot undo it.
// `failed` and `error_text` sync first so every reply is in.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool failed();
  // Xlib's text for the first error caught, or nullopt when there was none.
  std::optional<std::string> error_text();

 private:
  friend bool record_trapped_error(Display* display, int error_code);
  Display* display_;
  int error_code_ = 0;
  ErrorTrap* previous_;
};

Atom intern_atom(Display* display, std::string_view name);
std::string atom_name(Display* display, Atom atom);

struct WindowProperty {
  Atom type = None;
  int format = 0;  // 8, 16 or 32
  std::string bytes;  // format 32 items are packed as 4-byte host-order values
  std::size_t items = 0;

  std::vector<std::uint32_t> words() const;
};

// The whole property, read in pieces; nullopt when the window has none or is gone.
std::optional<WindowProperty> read_property(Display* display, Window window, Atom property, bool remove = false);

// The size in bytes of the property's value, without reading it; nullopt when the window has
// none or is gone.
std::optional<std::size_t> property_size(Display* display, Window window, Atom property);

}  // namespace tallowby::platform::linux_os
