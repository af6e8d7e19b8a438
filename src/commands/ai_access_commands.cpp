// The AI Access commands as the router sees them: arguments in, JSON results and
// {"code", "message"} errors out.
#include "commands/ai_access_commands.h"

#include "ai_access/connection.h"
#include "ai_access/sync_items.h"
#include "ai_access/sync_upload.h"

namespace tallowby::commands {

namespace {

template <class T>
CommandReply reply_from(const ai_access::AiResult<T>& result) {
  if (!result) return reply_error(ai_access::to_json(result.error()));
  return reply_ok(ai_access::to_json(*result));
}

}  // namespace

// "Other" clips reach back over the whole history: read on the blocking pool, never on the
// main loop. Captures stay trivially destructible (GCC 12 and co_await temporaries).
support::Task<CommandReply> get_ai_access_clip_items(AppContext& app, CommandRequest, CommandArgs args) {
  ai_access::ClipItemScopes scopes;
  scopes.favorite_paths = args.text_list("favoritePaths");
  scopes.include_favorites = args.boolean("includeFavorites");
  scopes.include_other = args.boolean("includeOther");
  scopes.other_since = args.optional_int64("otherSince");
  const platform::System& system = app.platform.system;
  auto read = [&system, &scopes]() -> support::Result<support::OrderedJson> {
    auto items = ai_access::get_ai_access_clip_items(system, scopes);
    if (!items) return support::fail(items.error());
    support::OrderedJson out = support::OrderedJson::array();
    for (const auto& item : *items) out.push_back(ai_access::to_json(item));
    return out;
  };
  auto finished = co_await app.runtime.spawn_blocking(read);
  if (!finished) co_return reply_error(finished.error());
  auto& answer = *finished;
  if (!answer) co_return reply_error(answer.error());
  co_return reply_ok(std::move(*answer));
}

CommandReply cancel_ai_access_connection(AppContext& app, const CommandRequest&, const CommandArgs&) {
  return reply_ok(ai_access::cancel_ai_access_connection(app.states.get<ai_access::AiAccessState>()));
}

support::Task<CommandReply> sync_ai_access(AppContext& app, CommandRequest, CommandArgs args) {
  // A field given twice in an item still holds the repeat mark here, and the item reader refuses it.
  auto items = ai_access::sync_items_from_json(args.value("items"));
  if (!items) throw ArgumentError("invalid args `items` for command `" + args.command() + "`: " + items.error());
  // Tasks of calls that take owning values are made before the co_await: GCC 12 destroys such
  // temporaries twice when they stand inside one.
  auto sync = ai_access::sync_ai_access(app.service_access(), std::move(*items));
  co_return reply_from(co_await std::move(sync));
}

support::Task<CommandReply> connect_ai_access(AppContext& app, CommandRequest, CommandArgs) {
  auto connect = ai_access::connect_ai_access(app.service_access(), app.states.get<ai_access::AiAccessState>(),
                                              app.platform.opener);
  co_return reply_from(co_await std::move(connect));
}

support::Task<CommandReply> get_ai_access_connection_status(AppContext& app, CommandRequest, CommandArgs) {
  auto status = ai_access::get_ai_access_connection_status(app.service_access());
  co_return reply_from(co_await std::move(status));
}

support::Task<CommandReply> disconnect_ai_access(AppContext& app, CommandRequest, CommandArgs) {
  auto disconnect = ai_access::disconnect_ai_access(app.service_access());
  co_return reply_from(co_await std::move(disconnect));
}

}  // namespace tallowby::commands
