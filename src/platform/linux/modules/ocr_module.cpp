// Text recognition, with the engine's libraries.
#include "platform/linux/linux_ocr.h"
#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {
namespace {

constexpr OcrModule kTable{
    [](const System& system) -> std::unique_ptr<Ocr> { return std::make_unique<LinuxOcr>(system); },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::OcrModule* tallowby_ocr_module() { return &tallowby::platform::linux_os::kTable; }
