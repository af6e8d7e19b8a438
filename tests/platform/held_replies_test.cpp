// Replies held for the page to fetch: each taken once, only by its own window, never without bound.
#include "platform/linux/held_replies.h"

#include <gtest/gtest.h>

namespace tallowby::platform::linux_os {
namespace {

TEST(HeldReplies, EachIsTakenOnceByItsOwnWindow) {
  HeldReplies held;
  held.hold("n1", "main", "first");
  held.hold("n2", "main", "second");
  held.hold("n3", "glint", "third");

  EXPECT_EQ(held.take("glint", "n1"), std::nullopt);  // another window's
  EXPECT_EQ(held.take("main", "n2"), "second");
  EXPECT_EQ(held.take("main", "n2"), std::nullopt);
  EXPECT_EQ(held.take("main", "nope"), std::nullopt);

  held.drop_window("main");
  EXPECT_EQ(held.take("main", "n1"), std::nullopt);
  EXPECT_EQ(held.take("glint", "n3"), "third");
}

TEST(HeldReplies, ThoseNeverFetchedAreDroppedOldestFirst) {
  HeldReplies held;
  for (std::size_t i = 0; i <= HeldReplies::kMaxHeld; ++i) held.hold("n" + std::to_string(i), "main", "text");
  EXPECT_EQ(held.take("main", "n0"), std::nullopt);
  for (std::size_t i = 1; i <= HeldReplies::kMaxHeld; ++i) EXPECT_EQ(held.take("main", "n" + std::to_string(i)), "text");
}

}  // namespace
}  // namespace tallowby::platform::linux_os
