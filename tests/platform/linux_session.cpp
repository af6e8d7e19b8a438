// Helpers for platform tests in the headless session.
// gtest first: the X11 headers that come with the session's own define names it declares (None).
#include <gtest/gtest.h>

#include "platform/linux_session.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

extern char** environ;

namespace tallowby::testing {

namespace {

std::vector<char*> c_argv(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Spawns argv with pipes for the chosen ends; returns the pid.
pid_t spawn(std::vector<std::string> argv, int* stdin_write, int* stdout_read) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_write != nullptr) {
    if (::pipe(in) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  if (stdout_read != nullptr) {
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  auto args = c_argv(argv);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_write != nullptr) {
    ::close(in[0]);
    *stdin_write = in[1];
  }
  if (stdout_read != nullptr) {
    ::close(out[1]);
    *stdout_read = out[0];
  }
  return pid;
}

// Every test of this binary runs on an X server of its own. ctest starts one process per test,
// so a clipboard owner or keeper left behind by one test is never what the next one reads.
class PrivateDisplayPerTest : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") != nullptr) display_.emplace();
  }
  void TearDown() override { display_.reset(); }

 private:
  std::optional<PrivateDisplay> display_;
};

// gtest owns the environment it is handed.
[[maybe_unused]] const ::testing::Environment* const kPrivateDisplayPerTest =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PrivateDisplayPerTest>().release());

}  // namespace

PrivateDisplay::PrivateDisplay() {
  if (const char* display = std::getenv("DISPLAY")) previous_ = display;
  int ready[2] = {-1, -1};
  if (::pipe(ready) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end goes first: when it is descriptor 3 itself, closing it after would undo the dup.
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"};
  auto args = c_argv(argv);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  // The server writes its display number once it accepts connections.
  std::string number;
  char c = 0;
  while (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(ready[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  ::setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
  if (previous_.empty()) {
    ::unsetenv("DISPLAY");
  } else {
    ::setenv("DISPLAY", previous_.c_str(), 1);
  }
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

LinuxApp::LinuxApp() {
  std::random_device rd;
  appdata_ = (std::filesystem::temp_directory_path() / ("tallowby-platform-" + std::to_string(rd()))).string();
  std::filesystem::create_directories(appdata_);
  ::setenv("APPDATA", appdata_.c_str(), 1);
}

LinuxApp::~LinuxApp() {
  runtime.shutdown();
  std::error_code ec;
  std::filesystem::remove_all(appdata_, ec);
}

CommandReply LinuxApp::invoke(const std::string& name, const support::Json& args) {
  std::optional<CommandReply> answer;
  dispatch_command(app, CommandRequest{name, args, "main"}, [this, &answer](CommandReply reply) {
    host.post_to_main([&answer, reply = std::move(reply)]() mutable { answer = std::move(reply); });
  });
  if (!host.drain_until([&] { return answer.has_value(); }, std::chrono::seconds(60))) {
    return reply_error("test: no reply within 60 s");
  }
  return std::move(*answer);
}

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& input) {
  int write_end = -1;
  pid_ = spawn(std::move(argv), &write_end, nullptr);
  if (write_end < 0) return;
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::write(write_end, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(write_end);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string run_and_read(const std::vector<std::string>& argv, int* status) {
  int read_end = -1;
  const pid_t pid = spawn(argv, nullptr, &read_end);
  std::string out;
  if (read_end >= 0) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(read_end);
  }
  int waited = -1;
  if (pid > 0) ::waitpid(pid, &waited, 0);
  if (status != nullptr) *status = waited;
  return out;
}

std::unique_ptr<ChildProcess> start_window_manager() {
  auto manager = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, "");
  const bool up = eventually([] {
    return run_and_read({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  });
  return up ? std::move(manager) : nullptr;
}

}  // namespace tallowby::testing
