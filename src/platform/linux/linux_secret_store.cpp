// libsecret's asynchronous calls on a keyring thread of the store's own, each caller waiting for
// its answer no longer than the limit. libsecret's synchronous calls cannot be bounded: cancelled
// while an unlock prompt is open (a locked keyring), they may never return.
#include "platform/linux/linux_secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/glib_handles.h"
#include "support/c_callback_guard.h"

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

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// One call's meeting point between the waiting caller and the keyring thread. It lives as long as
// either side holds it, so an answer that comes after the caller gave up lands harmlessly.
struct Call {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool failed = true;
  std::optional<support::SecureString> value;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};

  void finish(bool call_failed, std::optional<support::SecureString> found = std::nullopt) {
    std::lock_guard lock(mutex);
    if (done) return;
    failed = call_failed;
    value = std::move(found);
    done = true;
    answered.notify_all();
  }
};

using CallHandle = std::shared_ptr<Call>;

// libsecret and GLib call the steps below: an exception inside one ends its call as failed
// instead of crossing them (and leaves no caller waiting for an answer that never comes).
template <class Body>
void keyring_step(const CallHandle& call, Body&& body) {
  support::guard_c_callback("a keyring call", std::forward<Body>(body),
                            [&call](const std::string&) { call->finish(true); });
}

// The user data of one asynchronous step: a reference to the call, dropped when the step ends.
gpointer hold(const CallHandle& call) { return new CallHandle(call); }
CallHandle release(gpointer data) {
  std::unique_ptr<CallHandle> box(static_cast<CallHandle*>(data));
  return *box;
}

GHashTable* credential_attributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(kUserName));
  return attributes;
}

// The read never opens an unlock prompt: a prompt nobody answers is what used to hang it, and
// the stored credential of a locked keyring is a failure to read, never "nothing stored".
void on_search(GObject* source, GAsyncResult* result, gpointer data) {
  const CallHandle call = release(data);
  keyring_step(call, [&] {
    GError* raw_error = nullptr;
    std::unique_ptr<GList, ItemListFree> items(
        secret_service_search_finish(SECRET_SERVICE(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (error) return call->finish(true);
    if (!items) return call->finish(false);
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return call->finish(true);
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) return call->finish(true);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The SecretValue keeps its bytes in libsecret's wiping memory until the unref.
    call->finish(false, support::SecureString(std::string_view(bytes, length)));
  });
}

void on_service_for_read(GObject*, GAsyncResult* result, gpointer data) {
  const CallHandle call = release(data);
  keyring_step(call, [&] {
    GError* raw_error = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_finish(result, &raw_error));
    GErrorPtr error(raw_error);
    if (error || !service) return call->finish(true);
    GHashTablePtr attributes(credential_attributes());
    // Every match, locked ones too, with the secrets of the unlocked ones; nothing is unlocked.
    secret_service_search(service.get(), credential_schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                          call->cancellable.get(), on_search, hold(call));
  });
}

void on_store(GObject*, GAsyncResult* result, gpointer data) {
  const CallHandle call = release(data);
  keyring_step(call, [&] {
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_finish(result, &raw_error);
    GErrorPtr error(raw_error);
    call->finish(!stored || error);
  });
}

void on_clear(GObject*, GAsyncResult* result, gpointer data) {
  const CallHandle call = release(data);
  keyring_step(call, [&] {
    GError* raw_error = nullptr;
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_finish(result, &raw_error);
    GErrorPtr error(raw_error);
    call->finish(error != nullptr);
  });
}

support::Status<SecretStoreError> status_of(const CallHandle& call) {
  std::lock_guard lock(call->mutex);
  if (call->failed) return fail(SecretStoreError{});
  return support::ok();
}

}  // namespace

// A GLib main loop on a thread of its own: libsecret's answers arrive there, whatever the caller's
// thread is doing, and a call that never answers blocks nothing.
class LinuxSecretStore::KeyringThread {
 public:
  KeyringThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~KeyringThread() {
    // Asked from inside the loop, so that a quit sent before the loop runs is not lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  KeyringThread(const KeyringThread&) = delete;
  KeyringThread& operator=(const KeyringThread&) = delete;

  // Starts `begin` on the keyring thread and waits until the call answers or `limit` passes; a
  // call still running then is cancelled and left to end on its own.
  CallHandle run(std::function<void(const CallHandle&)> begin, std::chrono::milliseconds limit) {
    auto call = std::make_shared<Call>();
    struct Start {
      std::function<void(const CallHandle&)> begin;
      CallHandle call;
    };
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          auto* start = static_cast<Start*>(data);
          keyring_step(start->call, [start] { start->begin(start->call); });
          return G_SOURCE_REMOVE;
        },
        new Start{std::move(begin), call}, [](gpointer data) { delete static_cast<Start*>(data); });
    std::unique_lock lock(call->mutex);
    if (!call->answered.wait_for(lock, limit, [&call] { return call->done; })) {
      call->done = true;
      call->failed = true;
      lock.unlock();
      g_cancellable_cancel(call->cancellable.get());
    }
    return call;
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

LinuxSecretStore::LinuxSecretStore(std::chrono::milliseconds limit) : limit_(limit) {}

LinuxSecretStore::~LinuxSecretStore() = default;

LinuxSecretStore::KeyringThread& LinuxSecretStore::keyring() {
  std::call_once(started_, [this] { keyring_ = std::make_unique<KeyringThread>(); });
  return *keyring_;
}

support::Result<std::optional<support::SecureString>, SecretStoreError> LinuxSecretStore::read() {
  const CallHandle call = keyring().run(
      [](const CallHandle& c) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, c->cancellable.get(), on_service_for_read, hold(c));
      },
      limit_);
  std::lock_guard lock(call->mutex);
  if (call->failed) return fail(SecretStoreError{});
  return std::move(call->value);
}

support::Status<SecretStoreError> LinuxSecretStore::write(std::string_view secret) {
  // The value is libsecret's own copy, in its wiping memory, made before the call starts.
  std::shared_ptr<SecretValue> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"), ValueUnref{});
  const CallHandle call = keyring().run(
      [value](const CallHandle& c) {
        secret_password_store_binary(credential_schema(), SECRET_COLLECTION_DEFAULT, kUserName, value.get(),
                                     c->cancellable.get(), on_store, hold(c), "user", kUserName, nullptr);
      },
      limit_);
  return status_of(call);
}

support::Status<SecretStoreError> LinuxSecretStore::remove() {
  const CallHandle call = keyring().run(
      [](const CallHandle& c) {
        secret_password_clear(credential_schema(), c->cancellable.get(), on_clear, hold(c), "user", kUserName,
                              nullptr);
      },
      limit_);
  return status_of(call);
}

}  // namespace tallowby::platform::linux_os
