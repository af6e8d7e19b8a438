// The library's commands as the router sees them: argument reading and JSON answers.
#include "commands/library_commands.h"

#include <algorithm>

#include "library/store/first_page_hold.h"
#include "library/store/library_update.h"
#include "library/review/sensitive_scan.h"
#include "library/store/store.h"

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

CommandReply get_library_state(AppContext& app, const CommandRequest&, const CommandArgs&) {
  return reply_json_text(library::library_update_running(app.states) ? R"({"updating":true})" : R"({"updating":false})");
}

namespace {

// A page asked for while the update at start runs is read from the file as it was, and says so;
// a file too old to be read so answers the update's line.
CommandReply clip_page_while_updating(AppContext& app, library::ClipPageRequest page) {
  page.read_older_file_as_is = true;
  auto files = library::get_clip_page_json(app.platform.system, page);
  if (!files) return reply_error(std::string(library::kUpdatingLibrary));
  files->insert(files->size() - 1, R"(,"updating":true)");
  return reply_json_text(std::move(*files));
}

}  // namespace

namespace {

CommandReply clip_list_reply(AppContext& app, const std::optional<library::ClipPageRequest>& page,
                             const CommandArgs& args) {
  if (page && library::library_update_running(app.states)) return clip_page_while_updating(app, *page);
  if (auto updating = library_updating_reply(app)) return std::move(*updating);
  support::Result<std::string> files = [&] {
    if (page) return library::get_clip_page_json(app.platform.system, *page);
    if (auto paths = args.optional_text_list("paths")) return library::get_files_by_path_json(app.platform.system, std::move(*paths));
    return library::get_all_files_json(app.platform.system);
  }();
  if (!files) return reply_error(files.error());
  return reply_json_text(std::move(*files));
}

}  // namespace

CommandReply get_all_files(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto page = clip_page_request(args);
  CommandReply reply = clip_list_reply(app, page, args);
  // The window has what it shows first (the list, or the line saying why there is none): the work
  // held back from its start may begin.
  if (page) library::first_page_answered(app.states);
  return reply;
}

// A page holds what one work item reviews in a fraction of a second, and its review items.
constexpr std::uint64_t kDefaultScanPage = 2000;
constexpr std::uint64_t kMaxScanPage = 20000;

support::Task<CommandReply> scan_sensitive_clips(AppContext& app, CommandRequest, CommandArgs args) {
  library::ScanPageRequest request;
  request.after = args.optional_text("after").value_or("");
  request.limit = static_cast<std::size_t>(std::min(args.optional_count("limit", 1).value_or(kDefaultScanPage), kMaxScanPage));
  const platform::System& system = app.platform.system;
  // Captures stay trivially destructible: GCC 12 destroys a temporary made inside a co_await
  // expression twice.
  auto scan = [&system, &request] { return library::scan_sensitive_page_json(system, request); };
  auto finished = co_await app.runtime.spawn_blocking(scan);
  if (!finished) co_return reply_error("Could not scan local clipboard clips: " + finished.error());
  auto& answer = *finished;
  if (!answer) co_return reply_error("Could not scan local clipboard clips: " + answer.error());
  co_return reply_json_text(std::move(*answer));
}

}  // namespace tallowby::commands
