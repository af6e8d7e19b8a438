// The self-write marker's layout, states and time window, against a fake clock, clipboard and
// shared memory (two markers on one fake shared memory stand for two processes).
#include <gtest/gtest.h>

#include <vector>

#include "library/clips/clipboard_marker.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_shared_memory.h"
#include "platform/fake/fake_system.h"

namespace tallowby::library {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes marker_bytes(std::uint32_t state, std::uint32_t sequence, std::uint32_t tick) {
  Bytes out = {'P', 'S', 'T', 'B', 1, 0, 0, 0};
  for (std::uint32_t v : {state, sequence, tick}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

class MarkerTest : public ::testing::Test {
 protected:
  Bytes section() const { return memory.section_bytes(kMarkerSectionName); }

  platform::fake::FakeSharedMemory memory;
  platform::fake::FakeClipboard clipboard;
  platform::fake::FakeSystem system;
  ClipboardMarker marker{memory, clipboard, system};
};

TEST_F(MarkerTest, DamagedSectionIsRewrittenAndAGoodOneKept) {
  const Bytes idle = marker_bytes(0, 0, 0);
  struct Row {
    const char* name;
    Bytes planted;
    Bytes expected;
  };
  Bytes wrong_version = marker_bytes(2, 77, 0);
  wrong_version[4] = 2;
  Bytes wrong_magic = marker_bytes(1, 0, 5);
  wrong_magic[0] = 'X';
  const Row rows[] = {
      {"all zeros", Bytes(20, 0), idle},
      {"wrong magic", wrong_magic, idle},
      {"wrong version", wrong_version, idle},
      {"right magic and version keep their state", marker_bytes(2, 77, 0), marker_bytes(2, 77, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::fake::FakeSharedMemory fresh;
    fresh.set_section_bytes(kMarkerSectionName, row.planted);
    ASSERT_TRUE(open_suppression_marker(fresh, kMarkerSectionName, kMarkerMutexName).ok());
    EXPECT_EQ(fresh.section_bytes(kMarkerSectionName), row.expected);
  }
}

TEST_F(MarkerTest, ArmedWindowIsAtMost5000Ms) {
  clipboard.set_sequence_number(40);
  marker.arm_own_clipboard_write();
  EXPECT_EQ(section(), marker_bytes(kMarkerArmed, 0, static_cast<std::uint32_t>(system.tick_ms())));
  clipboard.set_sequence_number(41);  // any change counts while armed
  system.advance_ms(5000);
  EXPECT_TRUE(marker.is_own_clipboard_change());
  EXPECT_TRUE(marker.is_own_clipboard_change());
  system.advance_ms(1);
  EXPECT_FALSE(marker.is_own_clipboard_change());
  EXPECT_EQ(section(), marker_bytes(kMarkerIdle, 0, 0));
}

TEST_F(MarkerTest, ArmedWindowWrapsWithTheTick) {
  system.set_tick_ms(0x1'FFFF'F000ull);  // low 32 bits just before they wrap
  marker.arm_own_clipboard_write();
  system.advance_ms(0x1000 + 904);  // past the wrap, 5000 ms after arming
  EXPECT_TRUE(marker.is_own_clipboard_change());
  system.advance_ms(1);
  EXPECT_FALSE(marker.is_own_clipboard_change());
}

TEST_F(MarkerTest, MarkedMatchesOnlyItsSequence) {
  ClipboardMarker other_process{memory, clipboard, system};
  other_process.arm_own_clipboard_write();  // leaves a tick that marking must overwrite
  marker.mark_own_clipboard_write(9);
  EXPECT_EQ(section(), marker_bytes(kMarkerMarked, 9, 0));

  clipboard.set_sequence_number(9);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(other_process.is_own_clipboard_change());

  // The first look at another number returns the section to idle, the tick untouched.
  memory.set_section_bytes(kMarkerSectionName, marker_bytes(kMarkerMarked, 9, 1234));
  clipboard.set_sequence_number(10);
  EXPECT_FALSE(other_process.is_own_clipboard_change());
  EXPECT_EQ(section(), marker_bytes(kMarkerIdle, 0, 1234));
  clipboard.set_sequence_number(9);
  EXPECT_FALSE(other_process.is_own_clipboard_change());
  // In its own process the marking still holds without the section.
  EXPECT_TRUE(marker.is_own_clipboard_change());
}

TEST_F(MarkerTest, SequenceZeroNeverMatches) {
  ClipboardMarker other_process{memory, clipboard, system};
  marker.mark_own_clipboard_write(0);
  clipboard.set_sequence_number(0);
  EXPECT_FALSE(marker.is_own_clipboard_change());
  EXPECT_FALSE(other_process.is_own_clipboard_change());
}

TEST_F(MarkerTest, ClearReturnsToIdle) {
  marker.mark_own_clipboard_write(5);
  clipboard.set_sequence_number(5);
  marker.clear_own_clipboard_write();
  EXPECT_EQ(section(), marker_bytes(kMarkerIdle, 0, 0));
  EXPECT_FALSE(marker.is_own_clipboard_change());
}

TEST_F(MarkerTest, WithoutTheSectionOnlyTheProcessValueCounts) {
  memory.fail_open(true);
  ::testing::internal::CaptureStderr();
  marker.arm_own_clipboard_write();
  // Said once, with the reason.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(kMarkerUnavailableLine) + "the test made the section fail to open\n");
  clipboard.set_sequence_number(12);
  EXPECT_FALSE(marker.is_own_clipboard_change());  // arming needs the section
  marker.mark_own_clipboard_write(12);
  EXPECT_TRUE(marker.is_own_clipboard_change());
  marker.clear_own_clipboard_write();
  EXPECT_FALSE(marker.is_own_clipboard_change());

  // The failed open is never retried.
  memory.fail_open(false);
  marker.arm_own_clipboard_write();
  EXPECT_FALSE(marker.is_own_clipboard_change());
  EXPECT_EQ(memory.open_count(), 1);
}

TEST_F(MarkerTest, FailedLockSkipsTheCallAndAbandonedLockIsTaken) {
  marker.mark_own_clipboard_write(3);
  ClipboardMarker other_process{memory, clipboard, system};
  clipboard.set_sequence_number(3);
  EXPECT_TRUE(other_process.is_own_clipboard_change());

  memory.fail_lock(true);
  EXPECT_FALSE(other_process.is_own_clipboard_change());
  other_process.clear_own_clipboard_write();  // skipped: the section stays marked
  memory.fail_lock(false);
  EXPECT_EQ(section(), marker_bytes(kMarkerMarked, 3, 0));

  // A holder that died leaves the section as it stood; the next caller takes it over.
  memory.abandon_lock(kMarkerSectionName);
  EXPECT_TRUE(other_process.is_own_clipboard_change());
  other_process.arm_own_clipboard_write();
  EXPECT_EQ(section()[8], kMarkerArmed);
}

}  // namespace
}  // namespace tallowby::library
