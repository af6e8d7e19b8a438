// SHA-256, constant-time comparison and base64 with libcrypto.
#include "platform/linux/module_tables.h"
#include "support/crypto.h"

namespace tallowby::platform::linux_os {
namespace {

constexpr CryptoModule kTable{
    [](std::span<const std::string_view> parts) { return support::sha256(parts); },
    support::constant_time_equal,
    support::base64,
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::CryptoModule* tallowby_crypto_module() { return &tallowby::platform::linux_os::kTable; }
