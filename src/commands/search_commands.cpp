// The search command: the query argument in, the matching chunks out as FileEntry JSON. The query
// runs on the blocking pool: a search may be a pasted page of text over years of history.
#include "commands/search_commands.h"

#include "commands/library_commands.h"
#include "library/search/search.h"

namespace tallowby::commands {

support::Task<CommandReply> search(AppContext& app, CommandRequest, CommandArgs args) {
  if (auto updating = library_updating_reply(app)) co_return std::move(*updating);
  const std::string query = args.text("query");
  // `after` (null for the first page) asks for the page answer, with the position to continue from;
  // without it the answer is the first page's list alone.
  const bool paged = args.has("after");
  const std::optional<std::int64_t> after = args.optional_int64("after");
  platform::System& system = app.platform.system;
  // Captures stay trivially destructible (see find_related_copies); `query` and `after` outlive the await.
  auto run = [&system, &query, &after] { return library::search(system, query, after); };
  auto finished = co_await app.runtime.spawn_blocking(run);
  if (!finished) co_return reply_error("Could not finish search: " + finished.error());
  auto& found = *finished;
  if (!found) co_return reply_error(found.error());
  co_return reply_ok(paged ? library::to_json(*found) : library::to_json(found->items));
}

}  // namespace tallowby::commands
