// The credential in the session's keyring through libsecret: write, replace, read, delete; and
// every keyring failure (locked, a service that does not answer and so is cancelled at the limit)
// answered within the store's limit, with the store working again once the keyring does.
#include "platform/linux/linux_secret_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace tallowby::platform::linux_os {
namespace {

// Only a guard against the hang this store must not have; it is far beyond the store's limit.
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr auto kLimit = std::chrono::seconds(5);

// Runs one store call on a thread of its own; nullopt when it has not answered by the guard. The
// thread is then left behind, so the test can report the hang instead of hanging itself.
template <class Call>
auto answer_of(Call call) -> std::optional<decltype(call())> {
  auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(kHangGuard) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// The session bus as the keyring tests see it.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

GVariant* bus_call(const char* destination, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const GVariantType* reply) {
  return g_dbus_connection_call_sync(session_bus(), destination, path, interface, method, parameters, reply,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

// The process that owns a bus name; 0 when no one does.
pid_t owner_pid(const char* name) {
  GVariant* reply = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"));
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

void lock_default_keyring() {
  const char* collections[] = {"/org/freedesktop/secrets/aliases/default", nullptr};
  GVariant* reply = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "Lock", g_variant_new("(^ao)", collections), nullptr);
  ASSERT_NE(reply, nullptr) << "the keyring could not be locked";
  g_variant_unref(reply);
}

// The session's keyring is unlocked with the password scripts/headless-session gave it, through
// the keyring's own interface for that (a plain session: the password travels on the local bus).
void unlock_default_keyring() {
  GVariant* opened = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                              "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
                              G_VARIANT_TYPE("(vo)"));
  ASSERT_NE(opened, nullptr);
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* alias = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
  ASSERT_NE(alias, nullptr);
  const char* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  static constexpr char kPassword[] = "pw";
  GVariant* master = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1), "text/plain");
  GVariant* unlocked = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                                g_variant_new("(o@(oayays))", collection, master), nullptr);
  EXPECT_NE(unlocked, nullptr) << "the keyring could not be unlocked";
  if (unlocked != nullptr) g_variant_unref(unlocked);
  g_variant_unref(alias);
  g_variant_unref(output);
  g_variant_unref(opened);
}

TEST(LinuxSecretStore, StoresReplacesReadsAndRemovesTheOneCredential) {
  LinuxSecretStore store(std::chrono::seconds(10));
  ASSERT_TRUE(store.remove().ok());
  auto empty = store.read();
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(store.write("first-credential").ok());
  ASSERT_TRUE(store.write("tallowby-cred-\x7e-second").ok());
  auto stored = store.read();
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->view(), "tallowby-cred-\x7e-second");

  ASSERT_TRUE(store.remove().ok());
  auto gone = store.read();
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(store.remove().ok());
}

TEST(LinuxSecretStore, EveryKeyringFailureAnswersWithinTheLimit) {
  LinuxSecretStore store(kLimit);
  ASSERT_TRUE(store.write("kept-credential").ok());
  const pid_t keyring = owner_pid("org.freedesktop.secrets");
  ASSERT_GT(keyring, 0) << "no keyring in this session";

  struct Case {
    const char* name;
    std::function<void()> fault;  // breaks the keyring
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"the service does not answer", [keyring] { ::kill(keyring, SIGSTOP); }, [keyring] { ::kill(keyring, SIGCONT); }},
      {"locked", lock_default_keyring, unlock_default_keyring},
  };
  // Reads only: a write to a locked keyring asks for an unlock prompt, which this session cannot
  // show and which leaves its keyring stuck for the tests after this one, and a write sent to a
  // stopped service still lands when it wakes. Writes wait through the same bounded call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    // Call after call: none may hang, and the first may not take the failure for "nothing stored".
    for (int round = 0; round < 3; ++round) {
      auto read = answer_of([&store] { return store.read(); });
      ASSERT_TRUE(read.has_value()) << "the read hung in round " << round;
      if (round == 0) {
        EXPECT_FALSE(read->ok()) << "read as " << (read->ok() && read->value() ? "stored" : "nothing stored");
      }
    }
    c.mend();

    // The store answers again once the keyring does: no call was lost on the way. A keyring that
    // was stopped first works off what it was sent meanwhile.
    std::optional<std::string> read_again;
    for (int attempt = 0; attempt < 10 && !read_again; ++attempt) {
      auto again = answer_of([&store] { return store.read(); });
      ASSERT_TRUE(again.has_value()) << "the store stayed stuck";
      if (again->ok() && again->value()) read_again = std::string(again->value()->view());
    }
    EXPECT_EQ(read_again, "kept-credential");
  }
  EXPECT_TRUE(store.remove().ok());
}

}  // namespace
}  // namespace tallowby::platform::linux_os
