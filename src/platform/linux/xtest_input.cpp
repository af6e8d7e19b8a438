// Synthesized Ctrl+V through the X server's test extension, into whichever window has the focus.
#include "platform/linux/xtest_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

namespace tallowby::platform::linux_os {
namespace {

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

bool has_xtest(Display* display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != False;
}

// With the focus on no window at all, the server would drop every key event.
bool has_focus_window(Display* display) {
  Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  return focus != None;
}

bool fake_key(Display* display, KeyCode key, bool press) {
  return XTestFakeKeyEvent(display, key, press ? True : False, CurrentTime) != 0;
}

// Keys that lock rather than modify: pressing them again would toggle the lock.
bool is_lock_key(Display* display, KeyCode key) {
  const KeySym sym = XkbKeycodeToKeysym(display, key, 0, 0);
  return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

// Modifier keys the user is still holding (Alt from the shortcut, Shift, Super, ...): they would
// join the paste and turn it into another shortcut.
std::vector<KeyCode> held_modifier_keys(Display* display) {
  std::vector<KeyCode> held;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return held;
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    const KeyCode key = map->modifiermap[i];
    if (key == 0 || (keys[key / 8] & (1 << (key % 8))) == 0 || is_lock_key(display, key)) continue;
    bool seen = false;
    for (KeyCode k : held) seen = seen || k == key;
    if (!seen) held.push_back(key);
  }
  XFreeModifiermap(map);
  return held;
}

}  // namespace

std::uint32_t XTestInput::send_ctrl_v() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (display == nullptr || !has_xtest(display.get()) || !has_focus_window(display.get())) return 0;
  const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
  const KeyCode v = XKeysymToKeycode(display.get(), XK_v);
  if (control == 0 || v == 0) return 0;

  // The held keys go up for the paste and down again after it, so the target sees only Ctrl+V
  // and the user's keys are as they were.
  const std::vector<KeyCode> held = held_modifier_keys(display.get());
  for (KeyCode key : held) fake_key(display.get(), key, false);

  // Each key that went down goes up again, whatever happened in between, so no key is left held.
  std::uint32_t sent = 0;
  if (fake_key(display.get(), control, true)) {
    ++sent;
    if (fake_key(display.get(), v, true)) {
      ++sent;
      if (fake_key(display.get(), v, false)) ++sent;
    }
    if (fake_key(display.get(), control, false)) ++sent;
  }
  for (KeyCode key : held) fake_key(display.get(), key, true);
  // The events leave together and have reached the server before the answer.
  XSync(display.get(), False);
  return sent;
}

}  // namespace tallowby::platform::linux_os
