// The credential in the desktop's secret service (libsecret), under a fixed schema and user.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/secret_store.h"

namespace tallowby::platform::linux_os {

class LinuxSecretStore : public SecretStore {
 public:
  // Every call answers within `limit`: one that has not finished by then (a locked keyring
  // waiting on a prompt, a hung service) is cancelled and fails, and the calls after it are not
  // held up by it.
  explicit LinuxSecretStore(std::chrono::milliseconds limit = std::chrono::seconds(20));
  ~LinuxSecretStore() override;
  LinuxSecretStore(const LinuxSecretStore&) = delete;
  LinuxSecretStore& operator=(const LinuxSecretStore&) = delete;

  support::Result<std::optional<support::SecureString>, SecretStoreError> read() override;
  support::Status<SecretStoreError> write(std::string_view secret) override;
  support::Status<SecretStoreError> remove() override;

 private:
  class KeyringThread;
  // Started with the first call, so a run that never needs the keyring has no thread for it.
  KeyringThread& keyring();

  std::chrono::milliseconds limit_;
  std::once_flag started_;
  std::unique_ptr<KeyringThread> keyring_;
};

}  // namespace tallowby::platform::linux_os
