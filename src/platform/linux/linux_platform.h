// The real Linux facilities, owned together, and the bundle the core is handed.
#pragma once

#include "platform/accessibility.h"
#include "platform/input.h"
#include "platform/linux/linux_clipboard.h"
#include "platform/linux/linux_shared_memory.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/linux_windows.h"
#include "platform/platform.h"

namespace tallowby::platform::linux_os {

// Stand-ins until the AT-SPI and XTest implementations land: no element can be reached and no
// key event goes in, so every capture and insertion fails with its plain sentence.
class NoAccessibility final : public Accessibility {
 public:
  AccessResult<ElementRef> focused_element() override { return support::fail(kCallFailed); }
  AccessResult<bool> compare_elements(const Element&, const Element&) override { return support::fail(kCallFailed); }
  AccessResult<std::shared_ptr<TreeWalker>> control_view_walker() override { return support::fail(kCallFailed); }
  AccessResult<std::shared_ptr<TreeWalker>> raw_view_walker() override { return support::fail(kCallFailed); }
  std::uint32_t own_process_id() const override { return 0; }
};

class NoInput final : public Input {
 public:
  std::uint32_t send_ctrl_v() override { return 0; }
};

class LinuxPlatform {
 public:
  explicit LinuxPlatform(AppHost& host);
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform& bundle() { return bundle_; }

 private:
  LinuxSystem system_;
  LinuxClipboard clipboard_;
  LinuxWindows windows_;
  LinuxSharedMemory shared_memory_;
  NoAccessibility accessibility_;
  NoInput input_;
  Platform bundle_;
};

}  // namespace tallowby::platform::linux_os
