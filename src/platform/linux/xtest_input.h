// Synthesized Ctrl+V through the X server's test extension, into whichever window has the focus.
#pragma once

#include "platform/input.h"

namespace tallowby::platform::linux_os {

class XTestInput final : public Input {
 public:
  // Opens its own connection for each paste, so no other thread's X connection is shared.
  // Modifier keys still held are released around the paste and pressed again after it.
  std::uint32_t send_ctrl_v() override;
};

}  // namespace tallowby::platform::linux_os
