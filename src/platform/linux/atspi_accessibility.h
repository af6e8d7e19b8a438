// Other applications' user interface read through AT-SPI: the focused element, element
// properties, text ranges as (owner, start, end) character offsets, tree walks and searches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/accessibility.h"
#include "platform/windows.h"

namespace tallowby::platform::linux_os {

// What the elements, walkers and ranges of one AtspiAccessibility share.
struct AtspiSession;

class AtspiAccessibility final : public Accessibility {
 public:
  // How the facility may treat the environment variable through which libatspi finds the bus.
  enum class BusVariable {
    // Point it at the live bus: only for a process that has not started other threads yet,
    // since they read the environment while it is written.
    settle,
    // Leave it as it is: for a facility made while other threads run. The bus is then used
    // only where the variable names it already.
    leave,
  };
  // `windows` names the process in front, whose focus alone is worth waiting for; it must
  // outlive the facility.
  AtspiAccessibility(BusVariable variable, Windows& windows);
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  bool connect() override;
  AccessResult<ElementRef> focused_element() override;
  AccessResult<bool> compare_elements(const Element& a, const Element& b) override;
  AccessResult<std::shared_ptr<TreeWalker>> control_view_walker() override;
  AccessResult<std::shared_ptr<TreeWalker>> raw_view_walker() override;
  std::uint32_t own_process_id() const override;

 private:
  // Whether the process of the window in front has an application on the accessibility bus;
  // nullopt when there is no such window or its process is unknown.
  std::optional<bool> foreground_is_accessible();

  std::shared_ptr<const AtspiSession> session_;
  Windows& windows_;
};

// Whether `pid` is one of the program whose main process is `own_pid`: that process itself, or a
// WebKit helper process (web content, network, GPU) it started, which draws its pages.
bool is_own_program_process(std::uint32_t pid, std::uint32_t own_pid);

}  // namespace tallowby::platform::linux_os
