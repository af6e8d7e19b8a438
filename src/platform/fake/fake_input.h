// Synthesized input for tests: counts pastes, refuses key events on request, and runs a hook
// where the target window would take the paste.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/input.h"

namespace tallowby::platform::fake {

class FakeInput : public Input {
 public:
  // How many key events each later paste lets in (four by default; fewer acts as a target that
  // drops synthesized input).
  void set_accepted_events(std::uint32_t count) { accepted_events_ = count; }
  // Runs inside send_ctrl_v when all four events went in, before it answers: a test pastes into
  // its fake field there, or copies something new as a user would during the paste.
  void set_on_paste(std::function<void()> hook);
  // How many times send_ctrl_v was called.
  std::uint32_t paste_count() const { return paste_count_; }

  std::uint32_t send_ctrl_v() override;

 private:
  std::atomic<std::uint32_t> accepted_events_{kPasteKeyEvents};
  std::atomic<std::uint32_t> paste_count_{0};
  std::mutex hook_mutex_;
  std::function<void()> on_paste_;
};

}  // namespace tallowby::platform::fake
