// Scripted paste keys for tests.
#include "platform/fake/fake_input.h"

#include <algorithm>

namespace tallowby::platform::fake {

void FakeInput::set_on_paste(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex_);
  on_paste_ = std::move(hook);
}

std::uint32_t FakeInput::send_ctrl_v() {
  ++paste_count_;
  // Clamped to kPasteKeyEvents, so a larger setting answers a full paste; the count above rises
  // even when fewer events are let in and the hook is skipped.
  const std::uint32_t accepted = std::min(accepted_events_.load(), kPasteKeyEvents);
  if (accepted == kPasteKeyEvents) {
    std::function<void()> hook;
    {
      std::lock_guard lock(hook_mutex_);
      hook = on_paste_;
    }
    if (hook) hook();
  }
  return accepted;
}

}  // namespace tallowby::platform::fake
