// Asks the desktop's accessibility service for the focused element twice, as two presses of the
// shortcut would, and prints what each found, then whether the facility changed the variable
// through which libatspi finds the bus: for tests that start it with a bus that is missing or
// named by a stale address, in a process of its own (libatspi connects once per process).
// Usage: a11y_bus_probe [leave]   (leave: the facility as the tool makes it, with threads running)
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/linux_windows.h"

namespace {

std::optional<std::string> bus_variable() {
  const char* value = std::getenv("AT_SPI_BUS_ADDRESS");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using tallowby::platform::linux_os::AtspiAccessibility;
  const bool leave = argc == 2 && std::string_view(argv[1]) == "leave";
  const std::optional<std::string> before = bus_variable();
  tallowby::platform::linux_os::LinuxWindows windows;
  AtspiAccessibility a11y(leave ? AtspiAccessibility::BusVariable::leave : AtspiAccessibility::BusVariable::settle,
                          windows);
  for (int press = 1; press <= 2; ++press) {
    const bool connected = a11y.connect();
    std::printf("press %d: connect %s\n", press, connected ? "yes" : "no");
    if (!connected) continue;
    auto focused = a11y.focused_element();
    std::printf("press %d: focus %s\n", press,
                focused ? "found" : tallowby::platform::failure_code_text(focused.error()).c_str());
  }
  std::printf("variable %s\n", bus_variable() == before ? "kept" : "changed");
  return 0;
}
