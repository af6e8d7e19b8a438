// Synthesized keyboard input into the window that has the focus.
#pragma once

#include <cstdint>

namespace tallowby::platform {

class Input {
 public:
  // The key events of one paste: Ctrl down, V down, V up, Ctrl up.
  static constexpr std::uint32_t kPasteKeyEvents = 4;

  virtual ~Input() = default;

  // Sends Ctrl+V to the focused window in one batch and answers how many of the four key events
  // went in; fewer means the window refused synthesized input. A key pressed is always released.
  virtual std::uint32_t send_ctrl_v() = 0;
};

}  // namespace tallowby::platform
