// The text-clip commands: argument reading and JSON answers around library/text_clips. The
// deletions answer once their rows are gone; the purge of their words follows on the blocking pool.
#include "commands/text_clip_commands.h"

#include "commands/library_commands.h"
#include "library/clips/clipboard_snapshots.h"
#include "library/clips/clipboard_watch.h"
#include "support/diagnostics.h"
#include "library/store/library_update.h"
#include "library/clips/text_clips.h"

namespace tallowby::commands {

support::Task<CommandReply> read_clipboard_text(AppContext& app, CommandRequest, CommandArgs) {
  support::TimingSpan total(app.platform.system, "clipboard_poll_total");
  library::ClipboardSnapshots& snapshots = library::clipboard_snapshots(app.states, app.platform);
  const platform::System& clock = app.platform.system;
  auto read = [&snapshots, &clock] {
    support::TimingSpan worker(clock, "clipboard_poll_worker");
    return library::read_clipboard_text_worker(snapshots);
  };
  auto text = co_await app.runtime.spawn_blocking(read);
  // A failed worker is no text, like every other failure of the read.
  if (!text || !*text) co_return reply_ok(nullptr);
  co_return reply_ok(std::move(**text));
}

// On the blocking pool: the source context waits on the clipboard's owner, which may be slow to
// answer or never answer a format, and the window must not wait with it.
support::Task<CommandReply> save_clipboard_text(AppContext& app, CommandRequest, CommandArgs args) {
  library::ClipboardSnapshots& snapshots = library::clipboard_snapshots(app.states, app.platform);
  const platform::System& system = app.platform.system;
  support::ManagedStates& states = app.states;
  auto save = [&snapshots, &system, &states, text = args.text("text")] {
    // A copy made while the library is brought up to date is saved once that is done.
    library::wait_for_library_update(states);
    return library::save_clipboard_text(snapshots, system, text);
  };
  auto saved = co_await app.runtime.spawn_blocking(save);
  if (!saved) co_return reply_error(saved.error());
  if (!*saved) co_return reply_error(saved->error());
  if (!**saved) co_return reply_ok(nullptr);
  co_return reply_ok(library::to_json(***saved));
}

// The auto-capture poll and the change notice share one answer: {sequence, text, too_large} for
// the copy on the clipboard, or null. Each ask keeps the change notice running a while longer.
support::Task<CommandReply> read_clipboard_snapshot(AppContext& app, CommandRequest, CommandArgs) {
  library::clipboard_watch(app.states, app.platform).renew();
  library::ClipboardSnapshots& snapshots = library::clipboard_snapshots(app.states, app.platform);
  auto read = [&snapshots] { return snapshots.current(); };
  auto snapshot = co_await app.runtime.spawn_blocking(read);
  if (!snapshot || !*snapshot) co_return reply_ok(nullptr);
  auto notice = library::snapshot_notice(**snapshot);
  if (!notice) co_return reply_ok(nullptr);
  co_return reply_ok(std::move(*notice));
}

// The page holds the text already: the answer is the new clip without its content.
support::Task<CommandReply> save_clipboard_snapshot(AppContext& app, CommandRequest, CommandArgs args) {
  library::ClipboardSnapshots& snapshots = library::clipboard_snapshots(app.states, app.platform);
  const platform::System& system = app.platform.system;
  auto save = [&snapshots, &system, sequence = args.id32("sequence")] {
    return library::save_clipboard_snapshot(snapshots, system, sequence);
  };
  auto saved = co_await app.runtime.spawn_blocking(save);
  if (!saved) co_return reply_error(saved.error());
  if (!*saved) co_return reply_error(saved->error());
  if (!**saved) co_return reply_ok(nullptr);
  support::OrderedJson clip = library::to_json(***saved);
  clip.erase("content");
  co_return reply_ok(std::move(clip));
}

CommandReply write_clipboard_text(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  auto written = library::write_clipboard_text(app.platform.clipboard, args.text("text"));
  if (!written) return reply_error(written.error());
  return reply_ok(nullptr);
}

// Deletions run on the blocking pool: removing a large clip's words from the index takes a while.
support::Task<CommandReply> delete_clip(AppContext& app, CommandRequest, CommandArgs args) {
  if (auto updating = library_updating_reply(app)) co_return std::move(*updating);
  const platform::System& system = app.platform.system;
  auto remove = [&system, path = args.text("path")] { return library::delete_clip(system, path); };
  auto deleted = co_await app.runtime.spawn_blocking(remove);
  // Also after a deletion that did nothing: what an earlier run left owed is purged.
  library::request_deleted_text_purge(app.states, app.platform.system, app.runtime);
  if (!deleted) co_return reply_error(deleted.error());
  if (!*deleted) co_return reply_error(deleted->error());
  co_return reply_ok(**deleted);
}

support::Task<CommandReply> clear_clipboard_clips(AppContext& app, CommandRequest, CommandArgs) {
  if (auto updating = library_updating_reply(app)) co_return std::move(*updating);
  const platform::System& system = app.platform.system;
  auto clear = [&system] { return library::clear_clipboard_clips(system); };
  auto cleared = co_await app.runtime.spawn_blocking(clear);
  library::request_deleted_text_purge(app.states, app.platform.system, app.runtime);
  if (!cleared) co_return reply_error(cleared.error());
  if (!*cleared) co_return reply_error(cleared->error());
  co_return reply_ok(**cleared);
}

}  // namespace tallowby::commands
