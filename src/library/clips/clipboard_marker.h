// The clipboard self-write marker: a 20-byte shared section under a shared lock that tells every
// instance of the program whether the clipboard's current content is the program's own write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/platform.h"
#include "platform/shared_section.h"
#include "platform/system.h"
#include "support/managed_states.h"

namespace tallowby::library {

inline constexpr std::string_view kMarkerSectionName = "Local\\TallowbyClipboardSuppressionV1";
inline constexpr std::string_view kMarkerMutexName = "Local\\TallowbyClipboardSuppressionMutexV1";
inline constexpr std::size_t kMarkerSize = 20;

// Section states.
inline constexpr std::uint32_t kMarkerIdle = 0;
inline constexpr std::uint32_t kMarkerArmed = 1;
inline constexpr std::uint32_t kMarkerMarked = 2;

// An armed marker counts every change as own for this long after arming.
inline constexpr std::uint32_t kArmedWindowMs = 5000;

// What the program writes to standard error, followed by the reason, when the marker cannot be
// had: its own clipboard writes may then be saved as clips.
inline constexpr std::string_view kMarkerUnavailableLine =
    "Tallowby: the clipboard self-write marker is off, so the program's own clipboard writes may be saved as "
    "clips: ";

// The one-time open: creates or opens the section and its lock and initialises a section whose
// magic or version is wrong; the reason when any step fails.
support::Result<std::unique_ptr<platform::SharedSection>> open_suppression_marker(platform::SharedMemory& memory,
                                                                                  std::string_view section_name,
                                                                                  std::string_view mutex_name);

class ClipboardMarker {
 public:
  // The names are those of the program's one marker unless a test gives its own.
  ClipboardMarker(platform::SharedMemory& memory, platform::Clipboard& clipboard, const platform::System& system,
                  std::string_view section_name = kMarkerSectionName, std::string_view mutex_name = kMarkerMutexName);

  // Immediately before the program writes its own content to the clipboard.
  void arm_own_clipboard_write();
  // With the sequence number of the program's own content now on the clipboard.
  void mark_own_clipboard_write(std::uint32_t sequence);
  // When the own write failed, or a planned write is given up for a newer copy.
  void clear_own_clipboard_write();
  // True when the current clipboard content is the program's own write, of this run or, kept by
  // the clipboard layer, of an earlier one.
  bool is_own_clipboard_change();

 private:
  // The marker handle, opened on the first call and never retried; nullptr when absent.
  platform::SharedSection* marker_handle();
  std::unique_ptr<platform::SharedSection> init_clipboard_suppression_names();
  std::uint32_t tick_low32() const;

  platform::SharedMemory& memory_;
  platform::Clipboard& clipboard_;
  const platform::System& system_;
  std::string section_name_;
  std::string mutex_name_;
  std::once_flag open_once_;
  std::unique_ptr<platform::SharedSection> handle_;
  // Private to the process; survives a failed open of the section.
  std::atomic<std::uint32_t> last_own_clipboard_sequence_{0};
};

// The program's one marker (created on first use, kept with the application's states).
ClipboardMarker& clipboard_marker(support::ManagedStates& states, platform::Platform& platform);

}  // namespace tallowby::library
