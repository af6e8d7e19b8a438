// Both commands only check their arguments and answer null: the values are not used.
#include "commands/diagnostics_commands.h"

namespace tallowby::commands {

support::Task<CommandReply> glint_insert_timing_report(AppContext&, CommandRequest, CommandArgs args) {
  (void)args.id32("traceId");
  for (const char* key : {"clickMs", "frameGapMs", "timerGapMs", "paintMs"}) (void)args.number(key);
  co_return reply_ok(nullptr);
}

CommandReply glint_diagnostic_display(AppContext&, const CommandRequest&, const CommandArgs& args) {
  (void)args.text("attemptId");
  (void)args.count("chars");
  return reply_ok(nullptr);
}

}  // namespace tallowby::commands
