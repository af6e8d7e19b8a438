// libsecret's synchronous calls, each under a watchdog that cancels it after the time limit.
#include "platform/linux/linux_secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tallowby::platform::linux_os {

using support::fail;

namespace {

constexpr const char* kTarget = "Tallowby.Desktop.AiAccess.v1";
constexpr const char* kUserName = "Tallowby Desktop";

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      kTarget,
      SECRET_SCHEMA_NONE,
      {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Cancels the call's GCancellable when the call outlives the limit.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_.get());
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  std::unique_ptr<GCancellable, GObjectUnref> cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

support::Result<std::optional<support::SecureString>, SecretStoreError> LinuxSecretStore::read() {
  Watchdog watchdog(limit_);
  GError* raw_error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      credential_schema(), watchdog.cancellable(), &raw_error, "user", kUserName, nullptr));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return fail(SecretStoreError{});
  if (!value) return std::optional<support::SecureString>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The SecretValue keeps its bytes in libsecret's wiping memory until the unref.
  return std::optional<support::SecureString>(support::SecureString(std::string_view(bytes, length)));
}

support::Status<SecretStoreError> LinuxSecretStore::write(std::string_view secret) {
  Watchdog watchdog(limit_);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, kUserName, value.get(),
                                        watchdog.cancellable(), &raw_error, "user", kUserName, nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!stored || error) return fail(SecretStoreError{});
  return support::ok();
}

support::Status<SecretStoreError> LinuxSecretStore::remove() {
  Watchdog watchdog(limit_);
  GError* raw_error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(credential_schema(), watchdog.cancellable(), &raw_error, "user", kUserName, nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return fail(SecretStoreError{});
  return support::ok();
}

}  // namespace tallowby::platform::linux_os
