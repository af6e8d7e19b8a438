// The related-copies command body, as the command table names it.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

support::Task<CommandReply> find_related_copies(AppContext& app, CommandRequest request, CommandArgs args);

}  // namespace tallowby::commands
