// The library's commands as the router sees them: argument reading and JSON answers.
#include "commands/library_commands.h"
#include "library/library_update.h"
#include "library/store.h"

namespace tallowby::commands {

namespace {

// `limit` asks for a page of the clip list, continuing after `after_mtime` and `after_path` (the
// `next` of the page before) when both are given.
std::optional<library::ClipPageRequest> clip_page_request(const CommandArgs& args) {
  const auto limit = args.optional_int64("limit");
  const auto after_mtime = args.optional_int64("after_mtime");
  const auto after_path = args.optional_text("after_path");
  if (!limit && !after_mtime && !after_path) return std::nullopt;
  if (!limit || *limit < 1) throw ArgumentError("invalid args `limit` for command `get_all_files`: expected an integer of at least 1");
  if (after_mtime.has_value() != after_path.has_value()) {
    throw ArgumentError("invalid args for command `get_all_files`: `after_mtime` and `after_path` go together");
  }
  library::ClipPageRequest request;
  request.limit = static_cast<std::size_t>(*limit);
  if (after_mtime) request.after = library::ClipPosition{*after_mtime, *after_path};
  return request;
}

}  // namespace

std::optional<CommandReply> library_updating_reply(AppContext& app) {
  if (!library::library_update_running(app.states)) return std::nullopt;
  return reply_error(std::string(library::kUpdatingLibrary));
}

CommandReply get_all_files(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  if (auto updating = library_updating_reply(app)) return std::move(*updating);
  support::Result<std::string> files = [&] {
    if (auto page = clip_page_request(args)) return library::get_clip_page_json(app.platform.system, *page);
    if (auto paths = args.optional_text_list("paths")) return library::get_files_by_path_json(app.platform.system, std::move(*paths));
    return library::get_all_files_json(app.platform.system);
  }();
  if (!files) return reply_error(files.error());
  return reply_json_text(std::move(*files));
}

}  // namespace tallowby::commands
