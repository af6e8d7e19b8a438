// Command bodies of the folder sources: add, list, index one folder, index every source.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

CommandReply add_source(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply get_sources(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply scan_and_store(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply index_all_sources(AppContext&, const CommandRequest&, const CommandArgs&);

}  // namespace tallowby::commands
