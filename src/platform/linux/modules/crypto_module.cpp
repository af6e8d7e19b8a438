// The digests with libcrypto.
#include "platform/linux/module_tables.h"
#include "platform/linux/openssl_digests.h"

namespace tallowby::platform::linux_os {
namespace {

// One factory that makes a new OpenSslDigests on each call; the table itself is constant and
// shared.
constexpr CryptoModule kTable{
    []() -> std::unique_ptr<Digests> { return std::make_unique<OpenSslDigests>(); },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::CryptoModule* tallowby_crypto_module() { return &tallowby::platform::linux_os::kTable; }
