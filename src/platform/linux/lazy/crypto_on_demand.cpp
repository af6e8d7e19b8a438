// The crypto helpers for a command-line start: libcrypto loads with the first digest, comparison
// or encoding that needs it.
#include "platform/linux/lazy/loaded_module.h"
#include "platform/linux/module_tables.h"
#include "support/crypto.h"

namespace tallowby::support {

using platform::linux_os::CryptoModule;
using platform::linux_os::module_table;

std::array<unsigned char, 32> sha256(std::span<const std::string_view> parts) {
  return module_table<CryptoModule>().sha256(parts);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return module_table<CryptoModule>().constant_time_equal(a, b);
}

std::string base64(std::span<const unsigned char> bytes) { return module_table<CryptoModule>().base64(bytes); }

}  // namespace tallowby::support
