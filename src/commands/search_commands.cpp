// The search command: the query argument in, the matching chunks out as FileEntry JSON.
#include "commands/search_commands.h"

#include "library/search.h"

namespace tallowby::commands {

CommandReply search(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto found = library::search(app.platform.system, args.text("query"));
  if (!found) return reply_error(found.error());
  return reply_ok(library::to_json(*found));
}

}  // namespace tallowby::commands
