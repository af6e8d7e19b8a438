// The library's command bodies, as the command table names them.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

CommandReply get_all_files(AppContext&, const CommandRequest&, const CommandArgs&);

}  // namespace tallowby::commands
