// The command router: matches a page's command name against the command table, reads the
// arguments, runs the body on the spot or as a runtime task, and answers exactly once.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_context.h"
#include "commands/command_args.h"
#include "support/json.h"
#include "support/result.h"
#include "support/runtime.h"

namespace tallowby {

// A command's answer: the JSON success value, or the JSON error value. A large success may come
// as its JSON text, written straight from where it was read, so that it is never held as a tree.
class CommandReply {
 public:
  CommandReply(support::OrderedJson value) : ok_(true), value_(std::move(value)) {}
  template <class E>
  CommandReply(support::Failure<E> failure) : ok_(false), value_(support::OrderedJson(std::move(failure.error))) {}
  // A success given as compact JSON text.
  static CommandReply from_json_text(std::string text);

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }

  // The success value; one given as text is parsed on first use.
  const support::OrderedJson& value() const&;
  support::OrderedJson& value() &;
  support::OrderedJson value() &&;
  const support::OrderedJson& operator*() const& { return value(); }
  const support::OrderedJson* operator->() const { return &value(); }
  const support::OrderedJson& error() const&;

  // The answer, success or error, as compact JSON text; the reply is left empty.
  std::string take_json_text();

 private:
  CommandReply() = default;
  bool ok_ = true;
  mutable std::optional<support::OrderedJson> value_;
  std::optional<std::string> text_;
};

inline CommandReply reply_ok(support::OrderedJson value) { return CommandReply(std::move(value)); }
inline CommandReply reply_error(support::OrderedJson value) { return CommandReply(support::fail(std::move(value))); }
inline CommandReply reply_json_text(std::string text) { return CommandReply::from_json_text(std::move(text)); }

struct CommandRequest {
  std::string name;
  // The page's argument object as read once (read_command_arguments), handed over whole to the
  // command's CommandArgs: a key given twice holds the repeat mark wherever it stands.
  support::Json args;
  std::string window_label;
};

using SyncBody = CommandReply (*)(AppContext&, const CommandRequest&, const CommandArgs&);
using AsyncBody = support::Task<CommandReply> (*)(AppContext&, CommandRequest, CommandArgs);

struct CommandSpec {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

// The table of the program's commands.
std::span<const CommandSpec> command_table();

// Called exactly once per request, from whichever thread finishes the command.
using ReplySink = std::function<void(CommandReply)>;

// Answers the request and returns true, or returns false for a name that is not in the table.
bool route_ipc_command(AppContext& app, CommandRequest request, ReplySink reply);

// The host's side: routes the request and answers "Command {name} not found" when unhandled.
void dispatch_command(AppContext& app, CommandRequest request, ReplySink reply);

// A request as the host delivers it: reads the argument text (an unreadable object counts as no
// arguments) and answers through the host's reply.
void dispatch_incoming(AppContext& app, platform::IncomingCommand incoming);

}  // namespace tallowby
