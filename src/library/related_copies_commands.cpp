// find_related_copies: the search runs on the blocking pool; the command only awaits it.
#include "library/related_copies_commands.h"

#include "library/related_copies.h"

namespace tallowby::commands {

support::Task<CommandReply> find_related_copies(AppContext& app, CommandRequest, CommandArgs args) {
  const std::string path = args.text("path");
  platform::System& system = app.platform.system;
  // Captures stay trivially destructible: GCC 12 destroys a temporary made inside a co_await
  // expression twice, so a capture that owns memory would be freed twice. `path` outlives the await.
  auto search = [&system, &path] { return library::related_copies_of(system, path); };
  auto finished = co_await app.runtime.spawn_blocking(search);
  if (!finished) co_return reply_error("Could not finish related-copy search: " + finished.error());
  auto& copies = *finished;
  if (!copies) co_return reply_error(copies.error());
  co_return reply_ok(library::to_json(*copies));
}

}  // namespace tallowby::commands
