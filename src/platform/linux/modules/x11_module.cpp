// The X11 facilities: clipboard, windows, global shortcuts and synthesized input.
#include "platform/linux/linux_clipboard.h"
#include "platform/linux/linux_global_shortcuts.h"
#include "platform/linux/module_tables.h"
#include "platform/linux/xtest_input.h"
// Last: Xlib defines Status as a macro.
#include "platform/linux/linux_windows.h"

namespace tallowby::platform::linux_os {
namespace {

constexpr X11Module kTable{
    []() -> std::unique_ptr<Clipboard> { return std::make_unique<LinuxClipboard>(); },
    []() -> std::unique_ptr<Windows> { return std::make_unique<LinuxWindows>(); },
    [](AppHost& host) -> std::unique_ptr<GlobalShortcuts> { return std::make_unique<LinuxGlobalShortcuts>(host); },
    []() -> std::unique_ptr<Input> { return std::make_unique<XTestInput>(); },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::X11Module* tallowby_x11_module() { return &tallowby::platform::linux_os::kTable; }
