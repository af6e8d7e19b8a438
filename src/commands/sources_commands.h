// Command bodies of the folder sources: add, list, index one folder, index every source.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

CommandReply add_source(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply get_sources(AppContext&, const CommandRequest&, const CommandArgs&);
// Indexing reads whole folder trees and waits on the PDF reader for up to its budget per
// document: it runs on the blocking pool and answers when done, never holding the main loop.
support::Task<CommandReply> scan_and_store(AppContext&, CommandRequest, CommandArgs);
support::Task<CommandReply> index_all_sources(AppContext&, CommandRequest, CommandArgs);

}  // namespace tallowby::commands
