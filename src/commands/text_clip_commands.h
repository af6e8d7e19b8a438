// The text-clip commands as the command table names them.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

support::Task<CommandReply> read_clipboard_text(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> save_clipboard_text(AppContext&, CommandRequest, CommandArgs);
CommandReply write_clipboard_text(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply delete_clip(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply clear_clipboard_clips(AppContext&, const CommandRequest&, const CommandArgs&);

}  // namespace tallowby::commands
