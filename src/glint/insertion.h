// Insertion: prove the focused field is still the captured one, back up the clipboard, check
// again, put the candidate on the clipboard under the self-write marker, paste it with Ctrl+V,
// wait, and put the user's clipboard back unless something newer was copied meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "glint/capture.h"
#include "library/clips/clipboard_marker.h"
#include "platform/clipboard.h"
#include "platform/input.h"

namespace tallowby::glint {

// What happened to the user's clipboard after a paste.
enum class RestoreStatus {
  restored,                 // the backup is back on the clipboard
  failed_ole_set,           // putting the backup back failed
  failed_ole_flush,         // the backup is back but could not be made to outlive the program
  skipped_newer_clipboard,  // a newer copy replaced the candidate; it was kept, the backup dropped
};

std::string_view restore_status_text(RestoreStatus status);

// Success with the restore status, or the one sentence the popup shows.
using InsertOutcome = support::Result<RestoreStatus>;

// Between the paste and the restore, so the target reads the candidate first; where the
// clipboard reports its readers, between the target's first read and the restore, so a target
// that asks for a second format gets the candidate too.
inline constexpr std::chrono::milliseconds kPasteSettleWait{180};
// Where the clipboard reports its readers, how long the paste may take to read the candidate
// (a busy browser took over half a second), and how often the count is looked at meanwhile.
inline constexpr std::chrono::milliseconds kPasteReadBound{3000};
inline constexpr std::chrono::milliseconds kPasteReadPoll{20};

struct InsertServices {
  platform::Clipboard& clipboard;
  platform::Input& input;
  library::ClipboardMarker& marker;
  // Sleeps on the calling thread; tests hand in one that moves a fake clock.
  std::function<void(std::chrono::milliseconds)> wait;
};

// Nothing when the focused field, its caret prefix and its visible context are still those of
// `target` and `token` names it; else the sentence why not.
support::Status<> revalidate_target(UiaSession& session, const std::optional<CapturedTarget>& target,
                                    std::string_view token);

// Puts `backup` back when the clipboard still holds the candidate written as `written_sequence`.
RestoreStatus restore_clipboard(UiaSession& session, InsertServices& services, const platform::ClipboardBackup& backup,
                                std::uint32_t written_sequence);

InsertOutcome insert_via_clipboard(UiaSession& session, InsertServices& services,
                                   const std::optional<CapturedTarget>& target, std::string_view token,
                                   std::string_view candidate);

}  // namespace tallowby::glint
