// The one stored service credential: read, write (replacing) and delete, in the system's
// secure store. There is no fallback: a store that cannot be reached is a failure.
#pragma once

#include <optional>
#include <string_view>

#include "support/crypto.h"
#include "support/result.h"

namespace tallowby::platform {

// The store could not be reached or refused the operation.
struct SecretStoreError {};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored bytes exactly as written; nullopt when nothing is stored.
  virtual support::Result<std::optional<support::SecureString>, SecretStoreError> read() = 0;
  // Stores or replaces the secret.
  virtual support::Status<SecretStoreError> write(std::string_view secret) = 0;
  // Removes the secret; removing one that does not exist succeeds.
  virtual support::Status<SecretStoreError> remove() = 0;
};

}  // namespace tallowby::platform
