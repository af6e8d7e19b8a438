// The clipboard self-write marker: layout, locking, the three setters and the test.
#include "library/clips/clipboard_marker.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tallowby::library {

namespace {

// Five unsigned 32-bit little-endian fields, no padding.
constexpr std::size_t kMagicOffset = 0;
// The state, sequence and tick fields follow the magic and version, each four bytes.
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kStateOffset = 8;
constexpr std::size_t kSequenceOffset = 12;
constexpr std::size_t kTickOffset = 16;
constexpr std::array<std::uint8_t, 4> kMagic = {'P', 'S', 'T', 'B'};
constexpr std::uint32_t kVersion = 1;

// Little-endian: bytes 01 02 00 00 give 0x0201, that is 513.
std::uint32_t read_field(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 | std::uint32_t(bytes[offset + 2]) << 16 |
         std::uint32_t(bytes[offset + 3]) << 24;
}

void write_field(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool has_magic(std::span<const std::uint8_t> bytes) {
  return std::equal(kMagic.begin(), kMagic.end(), bytes.begin() + kMagicOffset);
}

// Magic and version are left untouched, so this rewrites only the three changing fields.
void write_marker(std::span<std::uint8_t> bytes, std::uint32_t state, std::uint32_t sequence, std::uint32_t tick) {
  write_field(bytes, kStateOffset, state);
  write_field(bytes, kSequenceOffset, sequence);
  write_field(bytes, kTickOffset, tick);
}

// Holds the section's lock for one operation. An abandoned lock counts as taken; a failed one
// is never released.
class HeldLock {
 public:
  // Any outcome but failed, an abandoned lock included, counts as held and is released by the
  // destructor.
  explicit HeldLock(platform::SharedSection& section) : section_(section) {
    held_ = section.lock() != platform::SectionLock::failed;
  }
  ~HeldLock() {
    if (held_) section_.unlock();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  platform::SharedSection& section_;
  bool held_ = false;
};

}  // namespace

support::Result<std::unique_ptr<platform::SharedSection>> open_suppression_marker(platform::SharedMemory& memory,
                                                                                  std::string_view section_name,
                                                                                  std::string_view mutex_name) {
  auto opened = memory.open_section(section_name, mutex_name, kMarkerSize);
  if (!opened) return support::fail(std::move(opened.error()));
  std::unique_ptr<platform::SharedSection> section = std::move(*opened);
  {
    HeldLock lock(*section);
    if (!lock.held()) return support::fail("its lock could not be taken");
    auto bytes = section->bytes();
    if (bytes.size() != kMarkerSize) return support::fail("it has another size");
    // A header that already matches is left as it stands, so a marker another process set stays
    // valid; any other header is rewritten and the marker starts idle.
    if (!has_magic(bytes) || read_field(bytes, kVersionOffset) != kVersion) {
      std::copy(kMagic.begin(), kMagic.end(), bytes.begin() + kMagicOffset);
      write_field(bytes, kVersionOffset, kVersion);
      write_marker(bytes, kMarkerIdle, 0, 0);
    }
  }
  return section;
}

ClipboardMarker::ClipboardMarker(platform::SharedMemory& memory, platform::Clipboard& clipboard,
                                 const platform::System& system, std::string_view section_name,
                                 std::string_view mutex_name)
    : memory_(memory),
      clipboard_(clipboard),
      system_(system),
      section_name_(section_name),
      mutex_name_(mutex_name) {}

// On failure a line goes to stderr and null is returned; the setters then do nothing and the test
// falls back to this process's own sequence.
std::unique_ptr<platform::SharedSection> ClipboardMarker::init_clipboard_suppression_names() {
  auto opened = open_suppression_marker(memory_, section_name_, mutex_name_);
  if (opened) return std::move(*opened);
  // Without it the program cannot tell its own clipboard writes from the user's copies.
  std::fprintf(stderr, "%s%s\n", std::string(kMarkerUnavailableLine).c_str(), opened.error().c_str());
  return nullptr;
}

platform::SharedSection* ClipboardMarker::marker_handle() {
  // The open is tried once per marker: a failed open is never retried, and concurrent first
  // callers wait for the one attempt.
  std::call_once(open_once_, [this] { handle_ = init_clipboard_suppression_names(); });
  return handle_.get();
}

// Only the low 32 bits of the tick are kept, so the value wraps about every 49.7 days.
std::uint32_t ClipboardMarker::tick_low32() const { return static_cast<std::uint32_t>(system_.tick_ms()); }

// Armed records only the time, for a write whose clipboard sequence number is not known yet.
void ClipboardMarker::arm_own_clipboard_write() {
  platform::SharedSection* section = marker_handle();
  if (section == nullptr) return;
  HeldLock lock(*section);
  if (!lock.held()) return;
  write_marker(section->bytes(), kMarkerArmed, 0, tick_low32());
}

void ClipboardMarker::mark_own_clipboard_write(std::uint32_t sequence) {
  // Stored before the section is touched, so this process still recognizes its own write when the
  // section is unavailable.
  last_own_clipboard_sequence_.store(sequence, std::memory_order_relaxed);
  platform::SharedSection* section = marker_handle();
  if (section == nullptr) return;
  HeldLock lock(*section);
  if (!lock.held()) return;
  write_marker(section->bytes(), kMarkerMarked, sequence, 0);
}

void ClipboardMarker::clear_own_clipboard_write() {
  last_own_clipboard_sequence_.store(0, std::memory_order_relaxed);
  platform::SharedSection* section = marker_handle();
  if (section == nullptr) return;
  HeldLock lock(*section);
  if (!lock.held()) return;
  write_marker(section->bytes(), kMarkerIdle, 0, 0);
}

// Checks run from cheapest to dearest: kept content, then this process's last sequence, then the
// shared marker under its lock.
bool ClipboardMarker::is_own_clipboard_change() {
  // What the program wrote before it last ended, kept since by the clipboard layer, is as much
  // its own write as one made in this run (the page's memory of its own copies did not survive).
  if (clipboard_.holds_kept_content()) return true;
  const std::uint32_t current = clipboard_.sequence_number();
  const std::uint32_t last = last_own_clipboard_sequence_.load(std::memory_order_relaxed);
  // Zero stands for no write of this process, so a clipboard sequence of 0 never matches.
  if (last != 0 && last == current) return true;

  platform::SharedSection* section = marker_handle();
  if (section == nullptr) return false;
  HeldLock lock(*section);
  if (!lock.held()) return false;
  auto bytes = section->bytes();
  switch (read_field(bytes, kStateOffset)) {
    case kMarkerMarked:
      if (current != 0 && current == read_field(bytes, kSequenceOffset)) return true;
      // A sequence that no longer matches clears the marker, so it cannot match a later copy by
      // the user.
      write_field(bytes, kStateOffset, kMarkerIdle);
      write_field(bytes, kSequenceOffset, 0);
      return false;
    case kMarkerArmed: {
      // Unsigned 32-bit arithmetic, so an arming just before the tick wraps still expires.
      const std::uint32_t elapsed = tick_low32() - read_field(bytes, kTickOffset);
      // The state is left armed, so every change within the window counts as the program's own.
      if (elapsed <= kArmedWindowMs) return true;
      write_marker(bytes, kMarkerIdle, 0, 0);
      return false;
    }
    default:
      return false;
  }
}

ClipboardMarker& clipboard_marker(support::ManagedStates& states, platform::Platform& platform) {
  // One marker per managed-state set, built from the platform's shared memory, clipboard and
  // system.
  return states.get_or_manage<ClipboardMarker>([&platform] {
    return std::make_shared<ClipboardMarker>(platform.shared_memory, platform.clipboard, platform.system);
  });
}

}  // namespace tallowby::library
