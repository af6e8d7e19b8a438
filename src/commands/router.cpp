/*
 * Holds CommandReply's storage and the routing of a page's command to its body. A reply holds
 * either compact JSON text or a parsed tree; value() parses text only on first use, and
 * take_json_text drains whichever is held. dispatch_incoming reads the arguments into a
 * CommandRequest, dispatch_command adds the not-found answer, and route_ipc_command finds the
 * table entry, wraps the sink so it fires once, then runs a sync body inline or spawns an async
 * one. Exceptions thrown while reading arguments or running a body become error replies.
 */
#include "commands/router.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tallowby {

using support::Json;
using support::OrderedJson;

CommandReply CommandReply::from_json_text(std::string text) {
  CommandReply reply;
  reply.text_ = std::move(text);
  return reply;
}

const OrderedJson& CommandReply::value() const& {
  if (!ok_) throw std::logic_error("the reply is an error");
  // value_ is mutable so that a const access can cache the parsed tree; malformed text throws from
  // here.
  if (!value_) value_ = OrderedJson::parse(*text_);
  return *value_;
}

OrderedJson& CommandReply::value() & {
  return const_cast<OrderedJson&>(std::as_const(*this).value());
}

// Moves the cached tree out, leaving the reply holding a moved-from value.
OrderedJson CommandReply::value() && { return std::move(value()); }

const OrderedJson& CommandReply::error() const& {
  if (ok_) throw std::logic_error("the reply is a success");
  // Error replies are only built through the Failure constructor, which always fills value_.
  return *value_;
}

std::string CommandReply::take_json_text() {
  // Text wins, then the tree dumped compactly, and "null" for a reply already drained.
  std::string text = text_ ? std::move(*text_) : value_ ? support::dump_compact(*value_) : "null";
  text_.reset();
  value_.reset();
  return text;
}

namespace {

// Linear scan in which the first entry with a matching name wins.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Guarantees the one reply per request even if a body path were to answer twice.
ReplySink once(ReplySink reply) {
  // The flag is shared by every copy of the returned function, and exchange makes the test-and-set
  // atomic across threads.
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [used, reply = std::move(reply)](CommandReply answer) {
    if (!used->exchange(true)) reply(std::move(answer));
  };
}

support::Task<void> run_async(AppContext& app, AsyncBody body, CommandRequest request, ReplySink reply) {
  // An optional, because CommandReply has no public default constructor; every path assigns it
  // before the reply.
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
  // The request and sink move into the task, so this returns true before the body has answered.
  app.runtime.spawn(run_async(app, spec->async, std::move(request), std::move(reply)));
  return true;
}

void dispatch_command(AppContext& app, CommandRequest request, ReplySink reply) {
  const std::string name = request.name;
  auto shared = std::make_shared<ReplySink>(std::move(reply));
  // The sink sits behind a shared_ptr so it can still answer "not found" after route_ipc_command
  // has taken its copy.
  if (!route_ipc_command(app, std::move(request), [shared](CommandReply r) { (*shared)(std::move(r)); })) {
    (*shared)(reply_error("Command " + name + " not found"));
  }
}

void dispatch_incoming(AppContext& app, platform::IncomingCommand incoming) {
  CommandRequest request;
  request.name = std::move(incoming.name);
  request.window_label = std::move(incoming.window_label);
  // Empty argument text reads as an empty object, and unreadable text also becomes one, never an
  // error.
  auto parsed = read_command_arguments(incoming.args_json.empty() ? "{}" : incoming.args_json);
  request.args = parsed ? std::move(*parsed) : Json::object();
  dispatch_command(app, std::move(request), [reply = std::move(incoming.reply)](CommandReply answer) {
    // Read before take_json_text, which empties the reply.
    const bool ok = answer.ok();
    reply(ok, answer.take_json_text());
  });
}

}  // namespace tallowby
