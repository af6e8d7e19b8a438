// The command router: matches a page's command name against the command table, reads the
// arguments, runs the body on the spot or as a runtime task, and answers exactly once.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app_context.h"
#include "command_args.h"
#include "support/json.h"
#include "support/result.h"
#include "support/runtime.h"

namespace tallowby {

// A command's answer: the JSON success value, or the JSON error value.
using CommandReply = support::Result<support::OrderedJson, support::OrderedJson>;

inline CommandReply reply_ok(support::OrderedJson value) { return CommandReply(std::move(value)); }
inline CommandReply reply_error(support::OrderedJson value) { return CommandReply(support::fail(std::move(value))); }

struct CommandRequest {
  std::string name;
  support::Json args;  // the page's argument object, handed over whole to the command's CommandArgs
  std::string window_label;
  // The argument object's text as the page sent it, when it came as text: a key given twice
  // is still there, for a command that must refuse repeats.
  std::string args_text = {};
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

// A request as the host delivers it: parses the argument text (an unreadable object counts
// as no arguments) and answers through the host's reply.
void dispatch_incoming(AppContext& app, platform::IncomingCommand incoming);

}  // namespace tallowby
