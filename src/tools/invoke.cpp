// tallowby-invoke NAME [JSON|-]: runs one command through the program's router on the Linux
// platform without opening windows, prints the JSON answer and exits 0, or the error and 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "app_context.h"
#include "platform/in_memory_app_host.h"
#include "platform/linux/lazy/lazy_platform.h"
#include "router.h"
#include "startup.h"

using namespace tallowby;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tallowby-invoke NAME [JSON | -]\n");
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
  ManagedStates states;  // outlives the runtime's threads, as in the program
  // One command at a time: a worker for its task and two blocking threads (a command may wait
  // on one blocking job while another runs) instead of a thread per processor. None of them
  // starts for a command that runs to completion on the spot.
  support::Runtime runtime(1, 2);
  AppContext app{facilities.bundle(), runtime, states, ServiceConfig{}};
  keep_process_memory_private(app);
  register_managed_states(app, UiaWorkerStart::on_first_request);

  std::optional<CommandReply> answer;
  CommandRequest request{argv[1], std::move(*parsed), std::string(platform::kMainWindow)};
  dispatch_command(app, std::move(request), [&host, &answer](CommandReply reply) {
    host.post_to_main([&answer, reply = std::move(reply)]() mutable { answer = std::move(reply); });
  });
  host.drain_until([&] { return answer.has_value(); }, std::chrono::hours(24));
  runtime.shutdown();

  const bool ok = answer->ok();
  const std::string text = answer->take_json_text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return ok ? 0 : 1;
}
