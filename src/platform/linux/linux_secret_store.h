// The credential in the desktop's secret service (libsecret), under a fixed schema and user.
#pragma once

#include <chrono>

#include "platform/secret_store.h"

namespace tallowby::platform::linux_os {

class LinuxSecretStore : public SecretStore {
 public:
  // A call that has not finished after `limit` (a locked keyring waiting on a prompt, a hung
  // service) is cancelled and fails.
  explicit LinuxSecretStore(std::chrono::milliseconds limit = std::chrono::seconds(20)) : limit_(limit) {}

  support::Result<std::optional<support::SecureString>, SecretStoreError> read() override;
  support::Status<SecretStoreError> write(std::string_view secret) override;
  support::Status<SecretStoreError> remove() override;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace tallowby::platform::linux_os
