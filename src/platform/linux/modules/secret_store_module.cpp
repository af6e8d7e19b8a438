// The credential store, on the desktop's secret service.
#include "platform/linux/linux_secret_store.h"
#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {
namespace {

constexpr SecretStoreModule kTable{
    []() -> std::unique_ptr<SecretStore> { return std::make_unique<LinuxSecretStore>(); },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::SecretStoreModule* tallowby_secret_store_module() {
  return &tallowby::platform::linux_os::kTable;
}
