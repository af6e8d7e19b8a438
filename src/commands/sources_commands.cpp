// The folder-source commands as the router sees them: argument reading and JSON answers.
#include "commands/sources_commands.h"

#include "library/sources/sources.h"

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

namespace {

using StoredFiles = support::Result<std::vector<library::FileEntry>>;

CommandReply stored_files_reply(const support::Result<StoredFiles>& finished) {
  if (!finished) return reply_error(finished.error());
  if (!*finished) return reply_error(finished->error());
  return reply_ok(library::to_json(**finished));
}

}  // namespace

// Captures stay trivially destructible (see open_file); `dir` outlives the await.
support::Task<CommandReply> scan_and_store(AppContext& app, CommandRequest, CommandArgs args) {
  const std::string dir = args.text("dir");
  platform::Platform& platform = app.platform;
  auto run = [&platform, &dir] {
    return library::scan_and_store(platform.system, platform.source_files, platform.documents, dir);
  };
  co_return stored_files_reply(co_await app.runtime.spawn_blocking(run));
}

support::Task<CommandReply> index_all_sources(AppContext& app, CommandRequest, CommandArgs) {
  platform::Platform& platform = app.platform;
  auto run = [&platform] {
    return library::index_all_sources(platform.system, platform.source_files, platform.documents);
  };
  co_return stored_files_reply(co_await app.runtime.spawn_blocking(run));
}

}  // namespace tallowby::commands
