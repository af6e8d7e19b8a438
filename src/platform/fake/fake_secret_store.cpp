/*
 * Holds at most one secret in memory behind a mutex; each operation checks its failure flag before
 * locking, then reads, stores or clears the secret, counting writes and removes.
 */
#include "platform/fake/fake_secret_store.h"

namespace tallowby::platform::fake {

using support::fail;

support::Result<std::optional<support::SecureString>, SecretStoreError> FakeSecretStore::read() {
  // A failing read answers the error even when a secret is stored.
  if (read_fails_) return fail(SecretStoreError{});
  std::lock_guard lock(mutex_);
  // No secret is an empty success, not an error.
  if (!secret_) return std::optional<support::SecureString>();
  return std::optional<support::SecureString>(support::SecureString(secret_->view()));
}

support::Status<SecretStoreError> FakeSecretStore::write(std::string_view secret) {
  if (write_fails_) return fail(SecretStoreError{});
  std::lock_guard lock(mutex_);
  secret_.emplace(secret);
  // Failed writes return early and are not counted.
  ++writes_;
  return support::ok();
}

support::Status<SecretStoreError> FakeSecretStore::remove() {
  if (remove_fails_) return fail(SecretStoreError{});
  std::lock_guard lock(mutex_);
  secret_.reset();
  ++removes_;
  return support::ok();
}

void FakeSecretStore::set_secret(std::optional<std::string_view> secret) {
  std::lock_guard lock(mutex_);
  if (secret) {
    secret_.emplace(*secret);
  } else {
    secret_.reset();
  }
}

std::optional<std::string> FakeSecretStore::secret() const {
  std::lock_guard lock(mutex_);
  if (!secret_) return std::nullopt;
  return std::string(secret_->view());
}

}  // namespace tallowby::platform::fake
