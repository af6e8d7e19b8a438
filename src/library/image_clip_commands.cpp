// The screenshot-clip commands as the router sees them: the capture awaited on the blocking
// pool, argument reading and JSON answers.
#include "library/image_clip_commands.h"

#include "library/image_clips.h"

namespace tallowby::commands {

// The capture gives two layers of result. The outer one, from spawn_blocking, covers the worker
// itself. Its failure is still answered as ok, with an ImageClipResult of status "error" carrying
// an event and a message. An inner failure, from save_image_clip, becomes reply_error.
support::Task<CommandReply> save_clipboard_image_clip(AppContext& app, CommandRequest, CommandArgs) {
  platform::Platform& platform = app.platform;
  auto save = [&platform] { return library::save_image_clip(platform); };
  auto capture = co_await app.runtime.spawn_blocking(save);
  if (!capture) {
    library::ImageClipResult failed;
    library::log_image_clip_event(failed.events, "error", "image capture worker failed");
    failed.status = "error";
    failed.message = "Image capture worker failed: " + capture.error();
    co_return reply_ok(library::to_json(failed));
  }
  if (!*capture) co_return reply_error(capture->error());
  co_return reply_ok(library::to_json(**capture));
}

// Three answers: an error, null when there is no data URL for the path, or the URL text.
CommandReply get_clip_image_data_url(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto url = library::get_clip_image_data_url(app.platform.system, args.text("path"));
  if (!url) return reply_error(url.error());
  if (!*url) return reply_ok(nullptr);
  return reply_ok(**url);
}

// Success is answered with null.
CommandReply copy_clip_image(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto copied = library::copy_clip_image(app.platform, args.text("path"));
  if (!copied) return reply_error(copied.error());
  return reply_ok(nullptr);
}

}  // namespace tallowby::commands
