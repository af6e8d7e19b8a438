// The library's command bodies, as the command table names them.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

CommandReply get_all_files(AppContext&, const CommandRequest&, const CommandArgs&);
// One page of the sensitive-cleanup scan, reviewed on the blocking pool.
support::Task<CommandReply> scan_sensitive_clips(AppContext&, CommandRequest, CommandArgs);

// While the library's start-up steps run, a command on the main thread answers this at once
// instead of waiting there for the file; nothing once they have ended.
std::optional<CommandReply> library_updating_reply(AppContext& app);
// {"updating": whether the update at start still runs}, which the window watches meanwhile.
CommandReply get_library_state(AppContext&, const CommandRequest&, const CommandArgs&);

}  // namespace tallowby::commands
