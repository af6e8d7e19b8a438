// Shared X11 helpers: own connections, per-thread error traps, atoms and properties.
#include "platform/linux/x_display.h"

#include <X11/Xatom.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tallowby::platform::linux_os {

namespace {

// The innermost trap of the calling thread; the handler runs on the thread whose request failed.
thread_local ErrorTrap* t_trap = nullptr;
thread_local bool t_in_handler = false;
std::atomic<XErrorHandler> g_previous_handler{nullptr};

}  // namespace

// True when a trap of this thread took the error.
bool record_trapped_error(Display* display, int error_code) {
  for (ErrorTrap* trap = t_trap; trap != nullptr; trap = trap->previous_) {
    if (trap->display_ != display) continue;
    if (trap->error_code_ == 0) trap->error_code_ = error_code;
    return true;
  }
  return false;
}

namespace {

int record_error(Display* display, XErrorEvent* event) {
  if (record_trapped_error(display, event->error_code)) return 0;
  // Another handler that chains back to this one must not loop forever.
  if (t_in_handler) return 0;
  XErrorHandler previous = g_previous_handler.load();
  if (previous == nullptr) return 0;
  t_in_handler = true;
  const int result = previous(display, event);
  t_in_handler = false;
  return result;
}

// Other code may swap the process-wide handler around its own traps; each trap puts ours back
// and keeps whatever it replaced as the handler errors outside our traps go to.
void install_handler() {
  const XErrorHandler replaced = XSetErrorHandler(record_error);
  if (replaced != record_error && replaced != nullptr) g_previous_handler.store(replaced);
}

void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    install_handler();
  });
}

}  // namespace

DisplayPtr open_own_display() {
  // A busy server refuses a connection now and then (a full listen queue); a few tries get past it.
  constexpr int kAttempts = 20;
  constexpr auto kPause = std::chrono::milliseconds(50);
  prepare_xlib();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  for (int attempt = 1;; ++attempt) {
    if (Display* display = XOpenDisplay(name)) return DisplayPtr(display);
    if (attempt == kAttempts) return nullptr;
    std::this_thread::sleep_for(kPause);
  }
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_(t_trap) {
  install_handler();
  t_trap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  t_trap = previous_;
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return error_code_ != 0;
}

std::optional<std::string> ErrorTrap::error_text() {
  if (!failed()) return std::nullopt;
  std::array<char, 256> text{};
  XGetErrorText(display_, error_code_, text.data(), static_cast<int>(text.size()));
  return std::string(text.data());
}

Atom intern_atom(Display* display, std::string_view name) {
  return XInternAtom(display, std::string(name).c_str(), False);
}

std::string atom_name(Display* display, Atom atom) {
  ErrorTrap trap(display);
  XOwned<char> name(XGetAtomName(display, atom));
  if (name == nullptr) return {};
  return std::string(name.get());
}

std::vector<std::uint32_t> WindowProperty::words() const {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::optional<WindowProperty> read_property(Display* display, Window window, Atom property, bool remove) {
  // Pieces of 256 KiB (the length is counted in 32-bit units).
  constexpr long kPieceUnits = 64 * 1024;
  ErrorTrap trap(display);
  WindowProperty out;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, property, offset, kPieceUnits, False, AnyPropertyType,
                                          &type, &format, &count, &after, &raw);
    XOwned<unsigned char> data(raw);
    if (status != Success || type == None) return std::nullopt;
    out.type = type;
    out.format = format;
    out.items += count;
    if (format == 32) {
      // Xlib hands 32-bit items as longs.
      const long* longs = reinterpret_cast<const long*>(data.get());
      for (unsigned long i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint32_t>(longs[i]);
        out.bytes.append(reinterpret_cast<const char*>(&v), 4);
      }
    } else {
      out.bytes.append(reinterpret_cast<const char*>(data.get()), count * (format / 8));
    }
    if (after == 0) break;
    offset += static_cast<long>(count * (format / 8) / 4);
  }
  if (remove) XDeleteProperty(display, window, property);
  if (trap.failed()) return std::nullopt;
  return out;
}

std::optional<std::size_t> property_size(Display* display, Window window, Atom property) {
  ErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status =
      XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &raw);
  XOwned<unsigned char> data(raw);
  if (trap.failed() || status != Success || type == None) return std::nullopt;
  return static_cast<std::size_t>(after);
}

}  // namespace tallowby::platform::linux_os
