// The clipboard keeper: a small process of ours that takes over the content the program owns
// when it ends with no clipboard manager running, and serves it until another client takes the
// selection, so a copy outlives the program that holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/x_clipboard_thread.h"
#include "platform/windows.h"

namespace tallowby::platform::linux_os {

// The keeper's file name; it is looked for beside the running program.
inline constexpr std::string_view kClipboardKeeperName = "tallowby-clipboard-keeper";

// The keeper reads at most this much content from the program.
inline constexpr std::size_t kKeeperMaxTargets = 2 * kBackupMaxFormats;
inline constexpr std::size_t kKeeperMaxBytes = 4 * kBackupMaxBytes;

// Starts the keeper with `content`; it takes the selection only while `owner` still holds it and
// carries `token` in its hand-over property. False when it cannot be started or handed the content.
bool start_clipboard_keeper(const std::vector<OfferedTarget>& content, WindowHandle owner, const std::string& token);

// The content as the keeper reads it from the program, and back; nullopt for input that is cut
// short or past the bounds above.
std::string encode_keeper_content(const std::vector<OfferedTarget>& content);
std::optional<std::vector<OfferedTarget>> decode_keeper_content(std::string_view bytes);

// The keeper's whole run: content from `input_fd`, then the selection taken over from `owner`
// and served until another client takes it. The process exit code.
int run_clipboard_keeper(int input_fd, WindowHandle owner, const std::string& token);

}  // namespace tallowby::platform::linux_os
