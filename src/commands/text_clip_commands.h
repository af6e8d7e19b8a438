// The text-clip commands as the command table names them.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

support::Task<CommandReply> read_clipboard_text(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> save_clipboard_text(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> read_clipboard_snapshot(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> save_clipboard_snapshot(AppContext&, CommandRequest, CommandArgs);
CommandReply write_clipboard_text(AppContext&, const CommandRequest&, const CommandArgs&);
support::Task<CommandReply> delete_clip(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> clear_clipboard_clips(AppContext&, CommandRequest, CommandArgs);

}  // namespace tallowby::commands
