// Snapshots of copies: text and context read together for one sequence number, held bounded.
#include "library/clips/clipboard_snapshots.h"

#include <algorithm>

#include "support/text.h"

namespace tallowby::library {

namespace {

// A copy that keeps changing while it is read is left to the next change notice.
constexpr int kReadAttempts = 3;
// Copies remembered as too large.
constexpr std::size_t kTooLargeRemembered = 64;

}  // namespace

std::optional<support::OrderedJson> snapshot_notice(const ClipboardSnapshot& snapshot) {
  if (snapshot.kind == SnapshotKind::nothing) return std::nullopt;
  support::OrderedJson notice = support::OrderedJson::object();
  notice["sequence"] = snapshot.sequence;
  if (snapshot.kind == SnapshotKind::text) {
    notice["text"] = snapshot.text;
  } else {
    notice["text"] = nullptr;
  }
  notice["too_large"] = snapshot.kind == SnapshotKind::too_large;
  return notice;
}

ClipboardSnapshots::ClipboardSnapshots(std::shared_ptr<ClipboardMarker> marker, platform::Clipboard& clipboard,
                                       platform::Windows& windows)
    : marker_(std::move(marker)), clipboard_(clipboard), windows_(windows) {}

std::shared_ptr<const ClipboardSnapshot> ClipboardSnapshots::current() {
  std::lock_guard reading(reading_);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::uint32_t sequence = clipboard_.sequence_number();
    if (sequence != 0) {
      if (auto held = find(sequence)) return held;
    }
    auto snapshot = read(sequence);
    // Without a sequence number nothing tells two copies apart: nothing is held.
    if (sequence == 0) return snapshot;
    if (!snapshot && clipboard_.sequence_number() != sequence) continue;  // replaced before its text was read
    if (!snapshot) return nullptr;
    if (clipboard_.sequence_number() != sequence) {
      // A newer copy came after the text was read, while its context was: the copy is kept, and
      // a context that may be the newer copy's is not.
      auto kept = std::make_shared<ClipboardSnapshot>(*snapshot);
      kept->context = {};
      snapshot = std::move(kept);
    }
    if (snapshot->kind != SnapshotKind::nothing) hold(snapshot);
    return snapshot;
  }
  return nullptr;
}

// One read of the copy with `sequence`: the own-write test first, then the text, then the context.
std::shared_ptr<const ClipboardSnapshot> ClipboardSnapshots::read(std::uint32_t sequence) {
  auto snapshot = std::make_shared<ClipboardSnapshot>();
  snapshot->sequence = sequence;
  // An own write is asked about every time: an armed marker expires, a marked one does not.
  if (marker_->is_own_clipboard_change()) return snapshot;
  const std::optional<platform::WindowHandle> owner = clipboard_.owner_window();
  {
    std::lock_guard lock(held_mutex_);
    const bool known = std::any_of(too_large_.begin(), too_large_.end(),
                                   [&](const TooLarge& t) { return t.sequence == sequence && t.owner == owner; });
    if (known && sequence != 0) {
      snapshot->kind = SnapshotKind::too_large;
      return snapshot;
    }
  }
  auto text = clipboard_.read_text(kTextClipMaxBytes);
  if (!text && text.error() == platform::kClipboardContentTooLarge) {
    snapshot->kind = SnapshotKind::too_large;
    std::lock_guard lock(held_mutex_);
    if (too_large_.size() == kTooLargeRemembered) too_large_.pop_front();
    too_large_.push_back({sequence, owner});
    return snapshot;
  }
  if (!text) return nullptr;
  // The text read is this copy's only while the copy is still there.
  if (sequence != 0 && clipboard_.sequence_number() != sequence) return nullptr;
  // Text that is not valid UTF-8 is no text, never a repaired one.
  if (!support::is_valid_utf8(*text)) return snapshot;
  const std::string_view trimmed = support::trim_white_space(*text);
  if (trimmed.empty()) return snapshot;
  snapshot->kind = SnapshotKind::text;
  snapshot->text = std::string(trimmed);
  snapshot->context = capture_clip_context(clipboard_, windows_);
  return snapshot;
}

void ClipboardSnapshots::hold(std::shared_ptr<const ClipboardSnapshot> snapshot) {
  std::lock_guard lock(held_mutex_);
  held_bytes_ += snapshot->text.size();
  held_.push_back(std::move(snapshot));
  while (held_.size() > kHeldMax || (held_bytes_ > kHeldMaxBytes && held_.size() > 1)) {
    held_bytes_ -= held_.front()->text.size();
    held_.pop_front();
  }
}

std::shared_ptr<const ClipboardSnapshot> ClipboardSnapshots::find(std::uint32_t sequence) const {
  std::lock_guard lock(held_mutex_);
  auto it = std::find_if(held_.rbegin(), held_.rend(), [&](const auto& s) { return s->sequence == sequence; });
  return it == held_.rend() ? nullptr : *it;
}

std::shared_ptr<const ClipboardSnapshot> ClipboardSnapshots::find_text(std::string_view text) const {
  std::lock_guard lock(held_mutex_);
  auto it = std::find_if(held_.rbegin(), held_.rend(),
                         [&](const auto& s) { return s->kind == SnapshotKind::text && s->text == text; });
  return it == held_.rend() ? nullptr : *it;
}

ClipboardSnapshots& clipboard_snapshots(support::ManagedStates& states, platform::Platform& platform) {
  (void)clipboard_marker(states, platform);
  return states.get_or_manage<ClipboardSnapshots>([&] {
    return std::make_shared<ClipboardSnapshots>(states.get_shared<ClipboardMarker>(), platform.clipboard,
                                                platform.windows);
  });
}

}  // namespace tallowby::library
