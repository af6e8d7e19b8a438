// The search command: the query argument in, the matching chunks out as FileEntry JSON.
#include "commands/search_commands.h"

#include "commands/library_commands.h"
#include "library/search.h"

namespace tallowby::commands {

CommandReply search(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  if (auto updating = library_updating_reply(app)) return std::move(*updating);
  auto found = library::search(app.platform.system, args.text("query"));
  if (!found) return reply_error(found.error());
  return reply_ok(library::to_json(*found));
}

}  // namespace tallowby::commands
