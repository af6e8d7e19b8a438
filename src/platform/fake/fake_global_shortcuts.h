// Global hotkeys for tests: keeps the registered set, can be told to fail, and delivers presses
// on request.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace tallowby::platform::fake {

class FakeGlobalShortcuts : public GlobalShortcuts {
 public:
  void set_handler(Handler handler) override;
  support::Status<> register_hotkey(const Hotkey& hotkey) override;
  support::Status<> unregister_all() override;

  // Later calls answer these errors until reset with nullopt.
  void set_register_failure(std::optional<std::string> error);
  void set_unregister_failure(std::optional<std::string> error);
  std::vector<Hotkey> registered() const;
  // Runs the handler as a press (then a release) of `hotkey` would, when it is registered;
  // answers whether it was.
  bool press(const Hotkey& hotkey);

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Hotkey> registered_;
  std::optional<std::string> register_failure_;
  std::optional<std::string> unregister_failure_;
};

}  // namespace tallowby::platform::fake
