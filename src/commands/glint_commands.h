// The Glint commands: the popup page's state, keep, close, resize and insert, and the main
// page's quit.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

CommandReply glint_get_state(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply glint_keep(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply glint_close(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply glint_resize(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply quit_tallowby(AppContext&, const CommandRequest&, const CommandArgs&);
support::Task<CommandReply> glint_insert(AppContext&, CommandRequest, CommandArgs);

}  // namespace tallowby::commands
