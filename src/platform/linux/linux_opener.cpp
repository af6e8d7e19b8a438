#include "platform/linux/linux_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/spawn_file_actions.h"

extern char** environ;

namespace tallowby::platform::linux_os {

namespace {

std::string system_error_text(int code) { return std::generic_category().message(code); }

// A NUL would silently cut the argument short and change what is opened.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A relative path such as "-h" would reach xdg-open as an option; "./-h" is the same file.
support::Result<std::string> as_path_argument(const std::string& path) {
  if (path.empty()) return support::fail("No path given.");
  if (has_nul(path)) return support::fail("The path contains a NUL character.");
  if (path.front() == '/') return path;
  return "./" + path;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Only "scheme:..." is accepted, so the argument can never begin with "-".
bool starts_with_scheme(const std::string& url) {
  if (url.empty() || !is_ascii_alpha(url.front())) return false;
  for (std::size_t i = 1; i < url.size(); ++i) {
    if (url[i] == ':') return true;
    if (!is_scheme_char(url[i])) return false;
  }
  return false;
}

// A handler still running past the report window may run for as long as the opened program
// does; nobody waits for it, but the child is still reaped so it does not linger as a zombie.
void reap_in_background(pid_t pid) {
  auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
}

// Polled rather than waited on: the wait must end at the window's close.
constexpr std::chrono::milliseconds kExitPoll{10};

}  // namespace

LinuxOpener::LinuxOpener(std::string program, std::chrono::milliseconds report_window)
    : program_(std::move(program)), report_window_(report_window) {}

support::Status<> LinuxOpener::open_path(const std::string& file) {
  auto argument = as_path_argument(file);
  if (!argument) return support::fail(argument.error());
  return start(*argument);
}

support::Status<> LinuxOpener::open_folder(const std::string& folder) {
  auto argument = as_path_argument(folder);
  if (!argument) return support::fail(argument.error());
  return start(*argument);
}

support::Status<> LinuxOpener::open_url(const std::string& url) {
  if (has_nul(url) || !starts_with_scheme(url)) return support::fail("Not an absolute URL.");
  return start(url);
}

support::Status<> LinuxOpener::start(const std::string& argument) {
  SpawnFileActions actions;
  if (actions.init_error() != 0) return support::fail(system_error_text(actions.init_error()));
  // The handler must not read the program's own standard input, and what it or the browser
  // prints must not reach the program's own output and error lines.
  const std::pair<int, int> redirects[] = {{0, O_RDONLY}, {1, O_WRONLY}, {2, O_WRONLY}};
  for (const auto& [fd, flags] : redirects) {
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0); rc != 0) {
      return support::fail(system_error_text(rc));
    }
  }
  std::string program = program_;
  std::string target = argument;
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ); rc != 0) {
    return support::fail(system_error_text(rc));
  }
  return await_report(pid);
}

// The opener's exit status is its report: a handler it cannot find, or one that fails to start,
// makes it exit non-zero, which is the caller's failure, not an opened folder or page.
support::Status<> LinuxOpener::await_report(pid_t pid) const {
  const std::string name = std::filesystem::path(program_).filename().string();
  const auto deadline = std::chrono::steady_clock::now() + report_window_;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return support::ok();
      if (WIFEXITED(status)) return support::fail(name + " exited with status " + std::to_string(WEXITSTATUS(status)));
      return support::fail(name + " ended by signal " + std::to_string(WTERMSIG(status)));
    }
    // Someone else collected it: its report is lost, and it did start.
    if (done == -1 && errno != EINTR) return support::ok();
    if (std::chrono::steady_clock::now() >= deadline) {
      reap_in_background(pid);
      return support::ok();
    }
    std::this_thread::sleep_for(kExitPoll);
  }
}

}  // namespace tallowby::platform::linux_os
