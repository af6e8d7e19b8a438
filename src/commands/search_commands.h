// The search command as the command table names it.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

support::Task<CommandReply> search(AppContext&, CommandRequest, CommandArgs);

}  // namespace tallowby::commands
