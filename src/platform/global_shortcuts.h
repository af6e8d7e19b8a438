// System-wide hotkeys: register one key combination at a time, drop them all, and hear their
// presses and releases wherever the focus is.
#pragma once

#include <functional>
#include <string>

#include "support/result.h"

namespace tallowby::platform {

// A key combination. `code` is a physical key position by its UI Events code value ("KeyC",
// "KeyX", "Space"), whatever the keyboard layout prints on it.
struct Hotkey {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::string code;
  bool operator==(const Hotkey&) const = default;
};

enum class HotkeyState { pressed, released };

class GlobalShortcuts {
 public:
  // Called on the main thread for every press and release of a registered hotkey.
  using Handler = std::function<void(const Hotkey&, HotkeyState)>;

  virtual ~GlobalShortcuts() = default;

  virtual void set_handler(Handler handler) = 0;
  // Adds `hotkey`; the error text says why it could not be taken (for example another program
  // holds it). A failed registration leaves nothing of it behind.
  virtual support::Status<> register_hotkey(const Hotkey& hotkey) = 0;
  // Releases every registered hotkey.
  virtual support::Status<> unregister_all() = 0;
};

}  // namespace tallowby::platform
