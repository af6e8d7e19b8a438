// The AI Access command bodies, as the command table names them.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

// The coroutine bodies take the request and arguments by value, so each task's frame holds its own
// copies after it first suspends.
support::Task<CommandReply> get_ai_access_clip_items(AppContext&, CommandRequest, CommandArgs);
// This is the only synchronous body here, so it can safely take its parameters by reference.
CommandReply cancel_ai_access_connection(AppContext&, const CommandRequest&, const CommandArgs&);
support::Task<CommandReply> sync_ai_access(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> connect_ai_access(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> get_ai_access_connection_status(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> disconnect_ai_access(AppContext&, CommandRequest, CommandArgs);

}  // namespace tallowby::commands
