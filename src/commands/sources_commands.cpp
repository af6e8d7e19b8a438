// The folder-source commands as the router sees them: argument reading and JSON answers.
#include "commands/sources_commands.h"

#include "library/sources.h"

namespace tallowby::commands {

CommandReply add_source(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto added = library::add_source(app.platform.system, args.text("path"));
  if (!added) return reply_error(added.error());
  return reply_ok(nullptr);
}

CommandReply get_sources(AppContext& app, const CommandRequest&, const CommandArgs&) {
  auto sources = library::get_sources(app.platform.system);
  if (!sources) return reply_error(sources.error());
  return reply_ok(*sources);
}

CommandReply scan_and_store(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto stored = library::scan_and_store(app.platform.system, app.platform.documents, args.text("dir"));
  if (!stored) return reply_error(stored.error());
  return reply_ok(library::to_json(*stored));
}

CommandReply index_all_sources(AppContext& app, const CommandRequest&, const CommandArgs&) {
  auto stored = library::index_all_sources(app.platform.system, app.platform.documents);
  if (!stored) return reply_error(stored.error());
  return reply_ok(library::to_json(*stored));
}

}  // namespace tallowby::commands
