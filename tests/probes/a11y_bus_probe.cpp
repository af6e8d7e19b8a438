// Asks the desktop's accessibility service for the focused element twice, as two presses of the
// shortcut would, and prints what each found: for tests that start it with a bus that is missing
// or named by a stale address, in a process of its own (libatspi connects once per process).
#include <cstdio>

#include "platform/linux/atspi_accessibility.h"

int main() {
  tallowby::platform::linux_os::AtspiAccessibility a11y;
  for (int press = 1; press <= 2; ++press) {
    const bool connected = a11y.connect();
    std::printf("press %d: connect %s\n", press, connected ? "yes" : "no");
    if (!connected) continue;
    auto focused = a11y.focused_element();
    std::printf("press %d: focus %s\n", press,
                focused ? "found" : tallowby::platform::failure_code_text(focused.error()).c_str());
  }
  return 0;
}
