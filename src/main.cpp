// The program's entry: creates the application host, registers the managed states, facilities
// and hooks in their fixed order, builds the application context on a start-up thread, and hands
// the main thread to the main loop.
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_context.h"
#include "commands/router.h"
#include "commands/shell_commands.h"
#include "glint/hooks.h"
#include "support/diagnostics.h"
#include "library/related/clip_features.h"
#include "library/clips/text_clips.h"
#include "platform/linux/gtk_app_host.h"
#include "platform/linux/linux_platform.h"
#include "startup.h"

using namespace tallowby;
using platform::linux_os::GtkAppHost;
using platform::linux_os::HostContext;

namespace {

// Start-up fails with this exit code, after one line on standard error.
constexpr int kStartupFailed = 101;
// An argument the program does not know, as command-line programs answer it.
constexpr int kUsageError = 2;
// Building the application context runs on its own thread with this stack.
constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

constexpr platform::AppIdentity kIdentity{
    .product_name = "Tallowby",
    .version = TALLOWBY_VERSION,
    .identifier = "com.orvane.tallowby",
};

constexpr std::array<platform::WindowSpec, 2> kWindows{{
    {.label = platform::kMainWindow,
     .page = "index.html",
     .title = "Tallowby",
     .width = 1280,
     .height = 780,
     .min_width = 1180,
     .min_height = 720,
     .resizable = true,
     .decorated = true,
     .visible = true,
     .always_on_top = false,
     .in_taskbar = true,
     .focusable = true},
    {.label = platform::kGlintWindow,
     .page = "glint.html",
     .title = "Glint",
     .width = 88,
     .height = 88,
     .resizable = false,
     .decorated = false,
     .visible = false,
     .always_on_top = true,
     .in_taskbar = false,
     .focusable = false},
}};

constexpr platform::AppSpec kApplication{.identity = kIdentity, .windows = kWindows, .icon = "assets/logo.png"};

struct ContextBuild {
  std::optional<HostContext> context;
  std::string error;
};

void build_application_context(ContextBuild& build) {
  try {
    auto context = GtkAppHost::build_context(kApplication);
    if (context) {
      build.context = std::move(*context);
    } else {
      build.error = context.error();
    }
  } catch (const std::exception& e) {
    build.error = e.what();
  }
}

constexpr const char* kUsage =
    "Usage: tallowby [--help | --version]\n"
    "\n"
    "Tallowby keeps what you copy, makes it searchable and helps you reuse it. Started without\n"
    "options, it opens its main window on the X11 display named by DISPLAY; Alt+C summons Glint.\n"
    "A second start on the same display brings the running window forward.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n";

// Answers the command line as command-line programs do, before anything of the program starts
// (no display is needed for it); nothing when there is no argument, and the program starts.
std::optional<int> answer_command_line(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view option = argv[1];
  if (argc == 2 && (option == "--help" || option == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && (option == "--version" || option == "-V")) {
    std::printf("%.*s %.*s\n", static_cast<int>(kIdentity.product_name.size()), kIdentity.product_name.data(),
                static_cast<int>(kIdentity.version.size()), kIdentity.version.data());
    return 0;
  }
  if (argc == 2) {
    std::fprintf(stderr, "tallowby: unrecognized argument '%s'\n", argv[1]);
  } else {
    std::fprintf(stderr, "tallowby: too many arguments\n");
  }
  std::fputs("Try 'tallowby --help' for more information.\n", stderr);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = answer_command_line(argc, argv)) return *answered;

  // 1. The application builder.
  GtkAppHost host;
  platform::linux_os::LinuxPlatform facilities(host);
  // Before the runtime, so that they outlive it: its threads are joined on the way out, and a job
  // still running (a clipboard read, say) uses the managed states until it ends.
  support::ManagedStates states;
  support::Runtime runtime;
  AppContext app{facilities.bundle(), runtime, states, ai_access::ServiceConfig{}};
  keep_process_memory_private(app);

  // One program per user and display: a later start brings the running window forward and ends
  // here, before it starts a worker thread, opens a window or takes the shortcut.
  if (claim_single_program(app) == StartMode::already_running) return 0;

  // 2-4. AiAccessState, GlintController (and the popup's position saves), then the UiaWorker
  // handle, in that order.
  if (auto registered = register_managed_states(app); !registered) {
    std::fprintf(stderr, "%s\n", registered.error().c_str());
    return kStartupFailed;
  }
  start_library_work(app);
  support::set_diagnostic_sink(support::diagnostic_sink_from_environment(app.platform.system));

  // 5. The global-shortcut facility with its press handler.
  const glint::Assist assist = app.assist();
  app.platform.global_shortcuts.set_handler([assist](const platform::Hotkey& shortcut, platform::HotkeyState state) {
    glint::on_glint_shortcut(assist, shortcut, state);
  });

  // 6. The setup hook that registers the popup shortcut and restores the popup's place.
  host.set_setup_hook(
      [&app] { glint::register_glint_shortcut(app.platform, shell::shortcut_for_mode(shell::kDefaultShortcutMode)); });

  // 7. The window-event hook, and the system's request to end, which quits as the user would.
  host.set_window_event_handler([assist](platform::WindowEvent& event) { glint::on_window_event(assist, event); });
  host.set_termination_handler([assist] { return glint::on_termination_requested(assist); });

  // 8. The file-dialog facility: no page opens it, and this host needs nothing to offer it.

  // 9. The command router handles every page command.
  host.set_command_handler([&app](platform::IncomingCommand command) { dispatch_incoming(app, std::move(command)); });

  // 10. The application context, built on the start-up thread while this thread waits.
  ContextBuild build;
  if (!app.platform.system.run_on_sized_thread(kStartupStackBytes, [&build] { build_application_context(build); })) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kStartupFailed;
  }
  if (!build.context) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", build.error.c_str());
    return kStartupFailed;
  }
  host.use_context(std::move(*build.context));

  // 11. The application and its main loop, on this thread.
  std::string error;
  const std::optional<int> code = host.run(error);
  // What a running purge has left owed is purged at the next start.
  library::stop_deleted_text_purge(app.states);
  library::stop_clip_feature_fill(app.states);
  // The worker uses the facilities and the states, which go when this function returns.
  stop_worker_threads(app);
  if (!code) {
    std::fprintf(stderr, "error while running the Tallowby application: %s\n", error.c_str());
    return kStartupFailed;
  }
  return *code;
}
