// The shell's own commands: the popup's shortcut mode, opening a file, a source URL or the data
// folder with the desktop, and where the data lives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/router.h"
#include "platform/global_shortcuts.h"

namespace tallowby {

namespace shell {

inline constexpr std::string_view kDefaultShortcutMode = "alt-c";

// Trimmed and lower-cased; one of "alt-c", "alt-x", "ctrl-alt-c", "ctrl-alt-space", "disabled",
// else "alt-c".
std::string normalize_shortcut_mode(std::string_view mode);
// The hotkey of the normalised mode; nullopt for "disabled".
std::optional<platform::Hotkey> shortcut_for_mode(std::string_view mode);
// The label of the normalised mode ("Alt+C", ..., "Disabled").
std::string_view shortcut_label(std::string_view mode);

}  // namespace shell

namespace commands {

CommandReply set_shortcut_mode(AppContext&, const CommandRequest&, const CommandArgs&);
support::Task<CommandReply> open_file(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> open_source(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> open_data_folder(AppContext&, CommandRequest, CommandArgs);
CommandReply get_data_location(AppContext&, const CommandRequest&, const CommandArgs&);

}  // namespace commands

}  // namespace tallowby
