// One look at each copy: the clipboard's text and the copy's source context read together, for
// the one sequence number they belong to, held so that the page's save stores what was read and
// nothing is read twice. A copy too large to keep is remembered (by its sequence number and
// owner) and never asked for again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "library/clips/clip_context.h"
#include "library/clips/clipboard_marker.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/managed_states.h"

namespace tallowby::library {

// The most text one clip keeps; a larger copy is not stored (README says so).
inline constexpr std::size_t kTextClipMaxBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kTextClipTooLarge = "The copied text is larger than 4 MiB, the most a clip keeps.";

enum class SnapshotKind {
  text,       // a copy to store
  too_large,  // a copy over kTextClipMaxBytes, not read
  nothing,    // no text (empty, only white space), or the program's own write
};

struct ClipboardSnapshot {
  std::uint32_t sequence = 0;
  SnapshotKind kind = SnapshotKind::nothing;
  std::string text;  // trimmed; only for `text`
  CapturedClipContext context;
};

// What the page is told of a snapshot: {sequence, text, too_large}; nullopt for `nothing`.
std::optional<support::OrderedJson> snapshot_notice(const ClipboardSnapshot& snapshot);

class ClipboardSnapshots {
 public:
  // At most this many snapshots, and this many bytes of their texts, are held.
  static constexpr std::size_t kHeldMax = 32;
  static constexpr std::size_t kHeldMaxBytes = 6 * kTextClipMaxBytes;

  ClipboardSnapshots(std::shared_ptr<ClipboardMarker> marker, platform::Clipboard& clipboard,
                     platform::Windows& windows);

  // The snapshot of the copy on the clipboard now, read once per copy. A copy replaced before its
  // text was read is read again (a few times at most); one replaced while its context was read
  // keeps its text without the context, so the text and the context always belong to the same
  // sequence number. nullptr when the clipboard cannot be read.
  std::shared_ptr<const ClipboardSnapshot> current();
  // A held snapshot; nullptr when it is not (or no longer) held.
  std::shared_ptr<const ClipboardSnapshot> find(std::uint32_t sequence) const;
  // The newest held snapshot of `text`.
  std::shared_ptr<const ClipboardSnapshot> find_text(std::string_view text) const;

  ClipboardMarker& marker() { return *marker_; }

 private:
  struct TooLarge {
    std::uint32_t sequence;
    std::optional<platform::WindowHandle> owner;
  };
  std::shared_ptr<const ClipboardSnapshot> read(std::uint32_t sequence);
  void hold(std::shared_ptr<const ClipboardSnapshot> snapshot);

  std::shared_ptr<ClipboardMarker> marker_;
  platform::Clipboard& clipboard_;
  platform::Windows& windows_;
  std::mutex reading_;  // one read of the clipboard at a time
  mutable std::mutex held_mutex_;
  std::deque<std::shared_ptr<const ClipboardSnapshot>> held_;
  std::size_t held_bytes_ = 0;
  std::deque<TooLarge> too_large_;
};

// The program's one set of snapshots (created on first use, kept with the application's states).
ClipboardSnapshots& clipboard_snapshots(support::ManagedStates& states, platform::Platform& platform);

}  // namespace tallowby::library
