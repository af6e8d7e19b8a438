#include "router.h"

#include <atomic>
#include <memory>

namespace tallowby {

using support::Json;
using support::OrderedJson;

namespace {

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Guarantees the one reply per request even if a body path were to answer twice.
ReplySink once(ReplySink reply) {
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [used, reply = std::move(reply)](CommandReply answer) {
    if (!used->exchange(true)) reply(std::move(answer));
  };
}

support::Task<void> run_async(AppContext& app, AsyncBody body, CommandRequest request, ReplySink reply) {
  std::optional<CommandReply> answer;
  try {
    CommandArgs args(request.name, std::move(request.args));
    answer = co_await body(app, std::move(request), std::move(args));
  } catch (const ArgumentError& e) {
    answer = reply_error(e.what());
  } catch (const std::exception& e) {
    answer = reply_error(e.what());
  }
  reply(std::move(*answer));
}

}  // namespace

bool route_ipc_command(AppContext& app, CommandRequest request, ReplySink reply) {
  const CommandSpec* spec = find_command(request.name);
  if (spec == nullptr) return false;
  reply = once(std::move(reply));
  if (spec->sync) {
    try {
      CommandArgs args(request.name, std::move(request.args));
      reply(spec->sync(app, request, args));
    } catch (const ArgumentError& e) {
      reply(reply_error(e.what()));
    } catch (const std::exception& e) {
      reply(reply_error(e.what()));
    }
    return true;
  }
  app.runtime.spawn(run_async(app, spec->async, std::move(request), std::move(reply)));
  return true;
}

void dispatch_command(AppContext& app, CommandRequest request, ReplySink reply) {
  const std::string name = request.name;
  auto shared = std::make_shared<ReplySink>(std::move(reply));
  if (!route_ipc_command(app, std::move(request), [shared](CommandReply r) { (*shared)(std::move(r)); })) {
    (*shared)(reply_error("Command " + name + " not found"));
  }
}

void dispatch_incoming(AppContext& app, platform::IncomingCommand incoming) {
  CommandRequest request;
  request.name = std::move(incoming.name);
  request.window_label = std::move(incoming.window_label);
  request.args_text = incoming.args_json;
  auto parsed = support::parse_json(incoming.args_json.empty() ? "{}" : incoming.args_json);
  request.args = parsed ? std::move(*parsed) : Json::object();
  dispatch_command(app, std::move(request), [reply = std::move(incoming.reply)](CommandReply answer) {
    if (answer) {
      reply(true, support::dump_compact(*answer));
    } else {
      reply(false, support::dump_compact(answer.error()));
    }
  });
}

}  // namespace tallowby
