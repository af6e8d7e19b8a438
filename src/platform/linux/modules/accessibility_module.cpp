// Other applications' interfaces, read through the accessibility bus.
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {
namespace {

// Loaded on first use, when the tool's threads run already: the environment is left alone.
constexpr AccessibilityModule kTable{
    [](Windows& windows) -> std::unique_ptr<Accessibility> {
      return std::make_unique<AtspiAccessibility>(AtspiAccessibility::BusVariable::leave, windows);
    },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::AccessibilityModule* tallowby_accessibility_module() {
  return &tallowby::platform::linux_os::kTable;
}
