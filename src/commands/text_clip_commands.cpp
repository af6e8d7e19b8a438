// The text-clip commands: argument reading and JSON answers around library/text_clips. The
// deletions answer once their rows are gone; the purge of their words follows on the blocking pool.
#include "commands/text_clip_commands.h"

#include "commands/library_commands.h"
#include "library/clipboard_marker.h"
#include "library/diagnostics.h"
#include "library/library_update.h"
#include "library/text_clips.h"

namespace tallowby::commands {

support::Task<CommandReply> read_clipboard_text(AppContext& app, CommandRequest, CommandArgs) {
  library::TimingSpan total(app.platform.system, "clipboard_poll_total");
  library::ClipboardMarker& marker = library::clipboard_marker(app.states, app.platform);
  platform::Clipboard& clipboard = app.platform.clipboard;
  const platform::System& clock = app.platform.system;
  auto read = [&marker, &clipboard, &clock] {
    library::TimingSpan worker(clock, "clipboard_poll_worker");
    return library::read_clipboard_text_worker(marker, clipboard);
  };
  auto text = co_await app.runtime.spawn_blocking(read);
  // A failed worker is no text, like every other failure of the read.
  if (!text || !*text) co_return reply_ok(nullptr);
  co_return reply_ok(std::move(**text));
}

// On the blocking pool: the source context waits on the clipboard's owner, which may be slow to
// answer or never answer a format, and the window must not wait with it.
support::Task<CommandReply> save_clipboard_text(AppContext& app, CommandRequest, CommandArgs args) {
  library::ClipboardMarker& marker = library::clipboard_marker(app.states, app.platform);
  platform::Platform& platform = app.platform;
  support::ManagedStates& states = app.states;
  auto save = [&marker, &platform, &states, text = args.text("text")] {
    // A copy made while the library is brought up to date is saved once that is done.
    library::wait_for_library_update(states);
    return library::save_clipboard_text(marker, platform, text);
  };
  auto saved = co_await app.runtime.spawn_blocking(save);
  if (!saved) co_return reply_error(saved.error());
  if (!*saved) co_return reply_error(saved->error());
  if (!**saved) co_return reply_ok(nullptr);
  co_return reply_ok(library::to_json(***saved));
}

CommandReply write_clipboard_text(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto written = library::write_clipboard_text(app.platform.clipboard, args.text("text"));
  if (!written) return reply_error(written.error());
  return reply_ok(nullptr);
}

CommandReply delete_clip(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  if (auto updating = library_updating_reply(app)) return std::move(*updating);
  auto deleted = library::delete_clip(app.platform.system, args.text("path"));
  // Also after a deletion that did nothing: what an earlier run left owed is purged.
  library::request_deleted_text_purge(app.states, app.platform.system, app.runtime);
  if (!deleted) return reply_error(deleted.error());
  return reply_ok(*deleted);
}

CommandReply clear_clipboard_clips(AppContext& app, const CommandRequest&, const CommandArgs&) {
  if (auto updating = library_updating_reply(app)) return std::move(*updating);
  auto cleared = library::clear_clipboard_clips(app.platform.system);
  library::request_deleted_text_purge(app.states, app.platform.system, app.runtime);
  if (!cleared) return reply_error(cleared.error());
  return reply_ok(*cleared);
}

}  // namespace tallowby::commands
