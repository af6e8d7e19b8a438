#include "commands/shell_commands.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "library/sources/sources.h"
#include "library/store/store.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/url.h"

namespace tallowby {

namespace shell {

namespace {

struct ShortcutMode {
  std::string_view mode;
  std::optional<platform::Hotkey> hotkey;
  std::string_view label;
};

const std::array<ShortcutMode, 5>& shortcut_modes() {
  static const std::array<ShortcutMode, 5> modes = {{
      {"alt-c", platform::Hotkey{.alt = true, .code = "KeyC"}, "Alt+C"},
      {"alt-x", platform::Hotkey{.alt = true, .code = "KeyX"}, "Alt+X"},
      {"ctrl-alt-c", platform::Hotkey{.ctrl = true, .alt = true, .code = "KeyC"}, "Ctrl+Alt+C"},
      {"ctrl-alt-space", platform::Hotkey{.ctrl = true, .alt = true, .code = "Space"}, "Ctrl+Alt+Space"},
      {"disabled", std::nullopt, "Disabled"},
  }};
  return modes;
}

const ShortcutMode& find_mode(std::string_view mode) {
  const std::string normalised = normalize_shortcut_mode(mode);
  for (const auto& entry : shortcut_modes()) {
    if (entry.mode == normalised) return entry;
  }
  return shortcut_modes().front();
}

}  // namespace

std::string normalize_shortcut_mode(std::string_view mode) {
  const std::string lowered = support::to_lower_full(support::to_valid_utf8(support::trim_white_space(mode)));
  for (const auto& entry : shortcut_modes()) {
    if (entry.mode == lowered) return lowered;
  }
  return std::string(kDefaultShortcutMode);
}

std::optional<platform::Hotkey> shortcut_for_mode(std::string_view mode) { return find_mode(mode).hotkey; }

std::string_view shortcut_label(std::string_view mode) { return find_mode(mode).label; }

}  // namespace shell

namespace commands {

namespace {

// Paths reach the page as valid text; anything undecodable becomes U+FFFD.
std::string path_text(const std::filesystem::path& path) { return support::to_valid_utf8(path.string()); }

}  // namespace

CommandReply set_shortcut_mode(AppContext& app, const CommandRequest&, const CommandArgs& args) {
  const std::string mode = shell::normalize_shortcut_mode(args.text("mode"));
  platform::GlobalShortcuts& shortcuts = app.platform.global_shortcuts;
  if (auto dropped = shortcuts.unregister_all(); !dropped) {
    return reply_error("Could not unregister existing shortcut: " + dropped.error());
  }
  if (auto hotkey = shell::shortcut_for_mode(mode)) {
    if (auto registered = shortcuts.register_hotkey(*hotkey); !registered) {
      return reply_error("Could not register " + std::string(shell::shortcut_label(mode)) + ": " + registered.error());
    }
  }
  return reply_ok(mode);
}

// The opener waits up to seconds for the handler's report, so the three commands below await it
// on the blocking pool, never on the main loop. Captures stay trivially destructible: GCC 12
// destroys a temporary made inside a co_await expression twice.

support::Task<CommandReply> open_file(AppContext& app, CommandRequest, CommandArgs args) {
  const std::string path = args.text("path");
  // The opener runs whatever a path names, programs and launchers included: only a document
  // the library indexed, still a regular file and not a link (the walk never indexes one, so a
  // link there now was put in its place), reached from its source as the walk reaches it, is
  // handed over, under the name the system gives the file that was checked.
  if (!library::is_indexed_file(app.platform.system, path)) co_return reply_ok(nullptr);
  const auto located = library::locate_indexed_file(app.platform.system, app.platform.source_files, path);
  if (!located) co_return reply_ok(nullptr);
  const std::filesystem::path file = *located;
  platform::Opener& opener = app.platform.opener;
  auto open = [&opener, &file] { return opener.open_path(file.native()); };
  // A file that cannot be opened is not the caller's concern.
  (void)co_await app.runtime.spawn_blocking(open);
  co_return reply_ok(nullptr);
}

support::Task<CommandReply> open_source(AppContext& app, CommandRequest, CommandArgs args) {
  const std::string source_url = args.text("sourceUrl");
  auto url = support::parse_url(support::trim_white_space(source_url));
  if (!url) co_return reply_error("Invalid source URL.");
  if (url->scheme != "http" && url->scheme != "https") {
    co_return reply_error("Only HTTP and HTTPS source URLs can be opened.");
  }
  const std::string href = url->href();
  platform::Opener& opener = app.platform.opener;
  auto open = [&opener, &href] { return opener.open_url(href); };
  auto opened = co_await app.runtime.spawn_blocking(open);
  if (opened && !*opened) co_return reply_error("Could not open source: " + opened->error());
  if (!opened) co_return reply_error("Could not open source: " + opened.error());
  co_return reply_ok(nullptr);
}

support::Task<CommandReply> open_data_folder(AppContext& app, CommandRequest, CommandArgs) {
  const std::filesystem::path folder = library::prepare_data_folder(app.platform.system);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) co_return reply_error("Could not create data folder: " + error.message());
  const std::string target = folder.string();
  platform::Opener& opener = app.platform.opener;
  auto open = [&opener, &target] { return opener.open_folder(target); };
  auto opened = co_await app.runtime.spawn_blocking(open);
  if (opened && !*opened) co_return reply_error("Could not open data folder: " + opened->error());
  if (!opened) co_return reply_error("Could not open data folder: " + opened.error());
  co_return reply_ok(path_text(folder));
}

CommandReply get_data_location(AppContext& app, const CommandRequest&, const CommandArgs&) {
  support::OrderedJson location = support::OrderedJson::object();
  // The folder named is made, so that the page can show and open it.
  location["data_dir"] = path_text(library::prepare_data_folder(app.platform.system));
  location["database_path"] = path_text(library::library_file_path(app.platform.system));
  return reply_ok(std::move(location));
}

}  // namespace commands

}  // namespace tallowby
