// The credential in the session's keyring through libsecret: write, replace, read, delete.
#include "platform/linux/linux_secret_store.h"

#include <gtest/gtest.h>

namespace tallowby::platform::linux_os {
namespace {

TEST(LinuxSecretStore, StoresReplacesReadsAndRemovesTheOneCredential) {
  // A keyring that would prompt is cancelled by the store's own limit instead of hanging here.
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

}  // namespace
}  // namespace tallowby::platform::linux_os
