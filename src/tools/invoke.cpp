// tallowby-invoke NAME [JSON|-]: runs one command through the program's router on the Linux
// platform without opening windows, prints the JSON answer and exits 0, or the error and 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_context.h"
#include "commands/router.h"
#include "library/clips/text_clips.h"
#include "platform/in_memory_app_host.h"
#include "platform/linux/lazy/lazy_platform.h"
#include "startup.h"

using namespace tallowby;

namespace {

constexpr const char* kUsage =
    "usage: tallowby-invoke NAME [JSON | -]\n"
    "       tallowby-invoke list\n"
    "       tallowby-invoke --help\n";

constexpr const char* kHelp =
    "\n"
    "Runs the command NAME through Tallowby's router, without opening windows, and prints its\n"
    "JSON answer. JSON is the command's argument object ({} when absent; - reads it from standard\n"
    "input). Exit status: 0 with the answer, 1 with the command's error value, 2 for bad usage.\n"
    "`list` prints the name of every command, one a line.\n";

// The tool's own words, answered before any command runs; nothing for a command call.
std::optional<int> answer_own_words(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (word == "list") {
    for (const CommandSpec& command : command_table()) {
      std::printf("%.*s\n", static_cast<int>(command.name.size()), command.name.data());
    }
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = answer_own_words(argc, argv)) return *answered;
  if (argc < 2 || argc > 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string args = "{}";
  if (argc == 3) {
    if (std::string(argv[2]) == "-") {
      args.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      args = argv[2];
    }
  }
  // The program's own reading of a page's arguments, so that both answer alike.
  auto parsed = read_command_arguments(args);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "tallowby-invoke: the arguments must be one JSON object\n");
    return 2;
  }

  platform::InMemoryAppHost host;
  platform::linux_os::LazyLinuxPlatform facilities(host);
  support::ManagedStates states;  // outlives the runtime's threads, as in the program
  // One command at a time: a worker for its task and two blocking threads (a command may wait
  // on one blocking job while another runs) instead of a thread per processor. None of them
  // starts for a command that runs to completion on the spot.
  support::Runtime runtime(1, 2);
  AppContext app{facilities.bundle(), runtime, states, ai_access::ServiceConfig{}};
  keep_process_memory_private(app);
  (void)register_managed_states(app, UiaWorkerStart::on_first_request);  // starts no thread: cannot fail

  std::optional<CommandReply> answer;
  CommandRequest request{argv[1], std::move(*parsed), std::string(platform::kMainWindow)};
  dispatch_command(app, std::move(request), [&host, &answer](CommandReply reply) {
    host.post_to_main([&answer, reply = std::move(reply)]() mutable { answer = std::move(reply); });
  });
  host.drain_until([&] { return answer.has_value(); }, std::chrono::hours(24));
  // A deletion's purge runs after its answer; the process must not end before it.
  library::wait_for_deleted_text_purge(app.states);
  stop_worker_threads(app);
  runtime.shutdown();

  const bool ok = answer->ok();
  const std::string text = answer->take_json_text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return ok ? 0 : 1;
}
