// The two commands through which a page could report its own measurements.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

support::Task<CommandReply> glint_insert_timing_report(AppContext& app, CommandRequest request, CommandArgs args);
CommandReply glint_diagnostic_display(AppContext& app, const CommandRequest& request, const CommandArgs& args);

}  // namespace tallowby::commands
