// An in-memory secret store for tests, with injectable failures per operation.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/secret_store.h"

namespace tallowby::platform::fake {

// The flags and counters are atomics so tests can flip or read them without the mutex, which
// guards only the stored secret.
class FakeSecretStore : public SecretStore {
 public:
  support::Result<std::optional<support::SecureString>, SecretStoreError> read() override;
  support::Status<SecretStoreError> write(std::string_view secret) override;
  support::Status<SecretStoreError> remove() override;

  // Test controls: what is stored, and which operations fail.
  void set_secret(std::optional<std::string_view> secret);
  // Copies the stored secret out as a plain string for checks; nullopt when none is stored.
  std::optional<std::string> secret() const;
  void set_read_fails(bool fails) { read_fails_ = fails; }
  void set_write_fails(bool fails) { write_fails_ = fails; }
  void set_remove_fails(bool fails) { remove_fails_ = fails; }
  // These count only successful writes and removes; set_secret does not add to them.
  int writes() const { return writes_; }
  int removes() const { return removes_; }

 private:
  mutable std::mutex mutex_;
  // Empty means nothing is stored.
  std::optional<support::SecureString> secret_;
  std::atomic<bool> read_fails_{false};
  std::atomic<bool> write_fails_{false};
  std::atomic<bool> remove_fails_{false};
  std::atomic<int> writes_{0};
  std::atomic<int> removes_{0};
};

}  // namespace tallowby::platform::fake
