/*
 * Runs a core on the fake platform with APPDATA pointed at a fresh temporary folder, and turns its
 * asynchronous command replies into synchronous calls. Each call sends one request, has the reply
 * posted to the fake host's main queue, and drains that queue until the reply arrives or 60
 * seconds pass.
 */
#include "test_app.h"

#include <atomic>
#include <chrono>
#include <random>

namespace tallowby::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The random value and the per-process counter keep names apart across processes and within one.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          ("tallowby-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestApp::TestApp() : app{platform.bundle(), runtime, states, ai_access::ServiceConfig{}} {
  platform.system.set_env("APPDATA", appdata_.path().string());
  // A worker started at once would outlive a short test and set itself up on its freed platform.
  (void)register_managed_states(app, UiaWorkerStart::on_first_request);
}

// Stops the runtime in the body, before any member is destroyed.
TestApp::~TestApp() { runtime.shutdown(); }

namespace {

CommandReply wait_for(platform::fake::FakeAppHost& host, const std::function<void(ReplySink)>& send) {
  std::optional<CommandReply> answer;
  send([&host, &answer](CommandReply reply) {
    // The reply is stored only from the main queue, which the drain loop below runs.
    host.post_to_main([&answer, reply = std::move(reply)]() mutable { answer = std::move(reply); });
  });
  const bool done = host.drain_until([&] { return answer.has_value(); }, std::chrono::seconds(60));
  if (!done) return reply_error("test: no reply within 60 s");
  return std::move(*answer);
}

}  // namespace

CommandReply TestApp::invoke(const std::string& name, const support::Json& args, const std::string& window) {
  return wait_for(platform.app, [&](ReplySink sink) {
    // Without this error reply, an unhandled name would wait out the full 60 seconds.
    if (!route_ipc_command(app, CommandRequest{name, args, window}, sink)) {
      sink(reply_error("test: command " + name + " was not handled"));
    }
  });
}

CommandReply TestApp::dispatch(const std::string& name, const support::Json& args, const std::string& window) {
  return wait_for(platform.app, [&](ReplySink sink) { dispatch_command(app, CommandRequest{name, args, window}, sink); });
}

}  // namespace tallowby::testing
