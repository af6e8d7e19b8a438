// Text clips: reading the clipboard's text for the page's poll, storing a text clip with its
// source context, writing text to the clipboard, deleting one clip or all with the purge of their
// words that follows, and the screenshot files that go with deleted clips.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "library/clips/clip_context.h"
#include "library/clips/clipboard_marker.h"
#include "library/clips/clipboard_snapshots.h"
#include "library/store/store.h"
#include "platform/platform.h"
#include "support/coalesced_job.h"
#include "support/managed_states.h"
#include "support/result.h"
#include "support/runtime.h"

namespace tallowby::library {

inline constexpr std::string_view kTextClipPrefix = "clipboard://";
inline constexpr std::string_view kImageClipPrefix = "clipboard-image://";
inline constexpr std::string_view kClipImagesFolder = "clipboard-images";

inline constexpr std::string_view kSnapshotGone =
    "That copy is no longer held; the next poll reads the clipboard again.";

// The blocking work of `read_clipboard_text`: the trimmed clipboard text, or nullopt when the
// content is the program's own, unreadable, too large or only white space. A copy is read once.
std::optional<std::string> read_clipboard_text_worker(ClipboardSnapshots& snapshots);

// Stores `text` as a text clip, with the source context read together with that text (none when
// the text is not one read from the clipboard); nullopt when the change is the program's own or
// the text is only white space. Fails with kTextClipTooLarge above kTextClipMaxBytes, and with
// SQLite's text when the database cannot be opened or the clip not stored. A second text in the
// same second gets the path "clipboard://{seconds}-{n}"; the same text replaces.
support::Result<std::optional<FileEntry>> save_clipboard_text(ClipboardSnapshots& snapshots,
                                                              const platform::System& system, std::string_view text);

// Stores the held snapshot `sequence` as a text clip, as `save_clipboard_text` stores a text.
// Fails with kSnapshotGone when it is not held, with kTextClipTooLarge for a copy too large.
support::Result<std::optional<FileEntry>> save_clipboard_snapshot(ClipboardSnapshots& snapshots,
                                                                  const platform::System& system,
                                                                  std::uint32_t sequence);

// Fails with "No text to copy." or "Could not write clipboard: " and the clipboard's reason.
support::Status<> write_clipboard_text(platform::Clipboard& clipboard, std::string_view text);

// True when the clip was found and every one of its rows deleted. A deletion leaves its words in
// the full-text segments and marks a purge of them owed, with whether it reached the archive, in
// its own transaction.
support::Result<bool> delete_clip(const platform::System& system, std::string_view path);

// The number of clip rows deleted; owes a purge as `delete_clip` does.
support::Result<std::int64_t> clear_clipboard_clips(const platform::System& system);

// Rewrites the full-text segments so that no deleted clip's words are left in the file, and clears
// what it paid off: the small tables of recent rows always, the archive only when a deletion
// reached it, which takes as long as the archive is large, in steps that each hold the write lock
// briefly; `stop` ends it between steps. True when nothing is owed afterwards; false when a step
// failed, it was stopped or a deletion came during the run, which then stays owed.
bool purge_deleted_text(const platform::System& system, std::stop_token stop = {});

// The program's purge of deleted words, run off the commands' thread: deletions while it runs
// lead to one more run after it.
class DeletedTextPurge {
 public:
  explicit DeletedTextPurge(std::function<void(std::stop_token)> purge)
      : job([this, purge = std::move(purge)] { purge(stopping_.get_token()); }) {}

  // Ends a running purge after its current step, and every later one at once: what is owed
  // stays owed for the next start.
  void stop() { stopping_.request_stop(); }

  support::CoalescedJob job;

 private:
  std::stop_source stopping_;
};

// Starts a purge of what is owed, or one more after the running one; returns at once. The
// program's one purge runs `purge_deleted_text`, registered with the states on first use.
void request_deleted_text_purge(support::ManagedStates& states, const platform::System& system,
                                support::Runtime& runtime);
// Blocks until no purge runs or is asked for; at once when none was ever asked for.
void wait_for_deleted_text_purge(support::ManagedStates& states);
// On the way out: a running purge ends after its step, so that the quit does not wait for it.
void stop_deleted_text_purge(support::ManagedStates& states);

// A stored relative screenshot path as a file under the data folder, or nullopt when the path
// is not one the program writes.
std::optional<std::filesystem::path> resolve_clip_image_path(const platform::System& system,
                                                             std::string_view relative_path);
void remove_clip_image_file(const platform::System& system, const std::optional<std::string>& relative_path);

}  // namespace tallowby::library
