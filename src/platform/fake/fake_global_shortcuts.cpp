/*
 * Keeps a list of registered hotkeys and one handler under a single mutex. Registering and
 * clearing can be made to fail with a set message. press looks a hotkey up and fires the handler
 * twice, pressed then released. The handler is copied out under the lock and run outside it, so a
 * handler may call back into the fake without deadlocking on the mutex.
 */
#include "platform/fake/fake_global_shortcuts.h"

#include <algorithm>

namespace tallowby::platform::fake {

void FakeGlobalShortcuts::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

support::Status<> FakeGlobalShortcuts::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  if (register_failure_) return support::fail(*register_failure_);
  // A hotkey already in the list is not added again, so registering the same one twice succeeds
  // and leaves one entry.
  if (std::find(registered_.begin(), registered_.end(), hotkey) == registered_.end()) registered_.push_back(hotkey);
  return support::ok();
}

support::Status<> FakeGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  if (unregister_failure_) return support::fail(*unregister_failure_);
  registered_.clear();
  return support::ok();
}

void FakeGlobalShortcuts::set_register_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  register_failure_ = std::move(error);
}

void FakeGlobalShortcuts::set_unregister_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  unregister_failure_ = std::move(error);
}

std::vector<Hotkey> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool FakeGlobalShortcuts::press(const Hotkey& hotkey) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (std::find(registered_.begin(), registered_.end(), hotkey) == registered_.end()) return false;
    handler = handler_;
  }
  if (handler) {
    handler(hotkey, HotkeyState::pressed);
    handler(hotkey, HotkeyState::released);
  }
  return true;
}

}  // namespace tallowby::platform::fake
