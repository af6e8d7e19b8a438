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
// The token goes with the content on the keeper's standard input, never on its command line,
// which every user of the machine can read.
bool start_clipboard_keeper(const std::vector<OfferedTarget>& content, WindowHandle owner, const std::string& token);

// What the keeper reads from the program: the hand-over token, then the content.
struct KeeperInput {
  std::string token;
  std::vector<OfferedTarget> content;
};

// The keeper's input as the program writes it, and back; nullopt for input that is cut short,
// has no token, or is past the bounds above.
std::string encode_keeper_input(const KeeperInput& input);
std::optional<KeeperInput> decode_keeper_input(std::string_view bytes);

// The keeper's whole run: token and content from `input_fd`, then the selection taken over from
// `owner` and served until another client takes it. The process exit code.
int run_clipboard_keeper(int input_fd, WindowHandle owner);

}  // namespace tallowby::platform::linux_os
