// The text form of accessibility failure codes, as diagnostics record them.
#include "platform/accessibility.h"

#include <cstdio>

namespace tallowby::platform {

std::string failure_code_text(FailureCode code) {
  char text[11];  // "0x", eight digits, the terminator
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code.value));
  return text;
}

}  // namespace tallowby::platform
