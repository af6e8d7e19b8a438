// The screenshot-clip commands as the router sees them: the capture awaited on the blocking
// pool, argument reading and JSON answers.
#include "commands/image_clip_commands.h"

#include "library/screenshots/image_clips.h"
#include "library/store/library_update.h"

namespace tallowby::commands {

namespace {

library::ImageClipResult failed_capture(std::string_view detail, std::string message) {
  library::ImageClipResult failed;
  library::log_image_clip_event(failed.events, "error", detail);
  failed.status = "error";
  failed.message = std::move(message);
  return failed;
}

}  // namespace

support::Task<CommandReply> save_clipboard_image_clip(AppContext& app, CommandRequest, CommandArgs) {
  platform::Platform& platform = app.platform;
  support::ManagedStates& states = app.states;
  auto save = [&platform, &states] {
    library::wait_for_library_update(states);
    return library::save_image_clip(platform);
  };
  auto capture = co_await app.runtime.spawn_blocking(save);
  if (!capture) {
    co_return reply_ok(
        library::to_json(failed_capture("image capture worker failed", "Image capture worker failed: " + capture.error())));
  }
  // The command answers a result whatever happens, also when the library cannot be opened.
  if (!*capture) {
    co_return reply_ok(library::to_json(
        failed_capture("database open failed", "Could not open the library database: " + capture->error())));
  }
  co_return reply_ok(library::to_json(**capture));
}

CommandReply get_clip_image_data_url(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto url = library::get_clip_image_data_url(app.platform.system, app.platform.digests, args.text("path"));
  if (!url) return reply_error(url.error());
  if (!*url) return reply_ok(nullptr);
  return reply_ok(**url);
}

CommandReply copy_clip_image(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto copied = library::copy_clip_image(app.platform, args.text("path"));
  if (!copied) return reply_error(copied.error());
  return reply_ok(nullptr);
}

}  // namespace tallowby::commands
