// The search command as the command table names it.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

CommandReply search(AppContext&, const CommandRequest&, const CommandArgs&);

}  // namespace tallowby::commands
