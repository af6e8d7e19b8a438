// A PDF's text, read by the helper tallowby-pdf-text: the file goes to it as its open descriptor,
// the text comes back through a pipe, and the helper is killed the moment it passes the time or
// the text budget. Whatever it does inside (a page of 400 MB of operators, a crash) ends there
// and comes back as the document's failure.
#include "platform/linux/linux_documents.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/linux/helper_programs.h"
#include "platform/linux/pdf_reader.h"
#include "platform/linux/spawn_file_actions.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace tallowby::platform::linux_os {

using support::fail;
using support::Result;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTooLong = "reading the PDF file's text takes too long";
constexpr std::string_view kTextTooLong = "the PDF file's text is too long";
// The helper's reasons are short sentences of its own.
constexpr std::size_t kMaxReasonBytes = 512;
constexpr std::size_t kReadBlockBytes = 64 * 1024;
// How often a reader that closed its output is looked at until it has ended.
constexpr std::chrono::milliseconds kExitPoll{2};

std::string errno_text(int code) { return std::generic_category().message(code); }

// The helper's spawn attributes: no blocked signals and every handler at its default, whatever
// the spawning thread has (an ignored SIGXCPU would let the processor limit pass unnoticed).
class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(posix_spawnattr_init(&attributes_)) {
    if (init_error_ != 0) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    init_error_ = posix_spawnattr_setsigmask(&attributes_, &none) | posix_spawnattr_setsigdefault(&attributes_, &all) |
                  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int init_error() const { return init_error_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int init_error_;
};

// The started helper, killed and reaped however the reading ends.
class Helper {
 public:
  explicit Helper(pid_t pid) : pid_(pid) {}
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void kill() {
    ::kill(pid_, SIGKILL);
    killed_ = true;
  }
  bool killed() const { return killed_; }

  // Its wait status once it has ended by `deadline`, else killed then; -1 when it cannot be had.
  // A reader that closed its output has nothing left to do, but is not trusted to end.
  int wait_until(Clock::time_point deadline) {
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return status;
      }
      if (got == -1 && errno != EINTR) return wait();
      if (Clock::now() >= deadline) {
        kill();
        return wait();
      }
      std::this_thread::sleep_for(kExitPoll);
    }
  }

  // Its wait status; -1 when it cannot be had.
  int wait() {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &status, 0)) == -1 && errno == EINTR) {
    }
    pid_ = -1;
    return got == -1 ? -1 : status;
  }

 private:
  pid_t pid_;
  bool killed_ = false;
};

enum class Outcome { ended, over_time, over_size, failed };

// Everything the helper writes until it closes its end, within the deadline and `max_bytes`.
Outcome read_output(int fd, Clock::time_point deadline, std::size_t max_bytes, std::string& out) {
  char block[kReadBlockBytes];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Outcome::over_time;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return Outcome::failed;
    if (polled == 0) return Outcome::over_time;
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Outcome::failed;
    if (n == 0) return Outcome::ended;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return Outcome::over_size;
    out.append(block, static_cast<std::size_t>(n));
  }
}

std::string stopped_reason(int status) {
  const int signal = WTERMSIG(status);
  if (signal == SIGXCPU) return std::string(kTooLong);
  const char* name = sigabbrev_np(signal);
  return "the PDF reader stopped on signal " + std::string(name ? name : std::to_string(signal));
}

}  // namespace

Result<std::string> LinuxDocuments::pdf_text(const ReadableFile& file, const PdfLimits& limits) {
  const auto deadline = Clock::now() + limits.max_time;
  const std::filesystem::path helper = helper_program_path(kPdfTextHelperName);
  if (helper.empty()) return fail("the PDF reader " + std::string(kPdfTextHelperName) + " is missing");

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail("the PDF reader cannot be started: " + errno_text(errno));
  UniqueFd ours(pipe_ends[0]);
  UniqueFd theirs(pipe_ends[1]);
  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (actions.init_error() != 0 || attributes.init_error() != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), static_cast<int>(file.native_handle()), 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), 1) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0 ||
      // No descriptor of the program's reaches the reader.
      posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0) {
    return fail("the PDF reader cannot be started");
  }

  std::string program = helper.string();
  std::string pages = std::to_string(limits.max_pages);
  std::string bytes = std::to_string(limits.max_bytes);
  std::string milliseconds = std::to_string(std::max<long long>(0, limits.max_time.count()));
  std::string memory = std::to_string(limits.max_memory);
  char* argv[] = {program.data(), pages.data(), bytes.data(), milliseconds.data(), memory.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ);
  if (spawned != 0) return fail("the PDF reader cannot be started: " + errno_text(spawned));
  Helper running(pid);
  theirs = UniqueFd();

  std::string output;
  const Outcome outcome =
      read_output(ours.get(), deadline,
                  static_cast<std::size_t>(std::max(limits.max_bytes, std::uint64_t{kMaxReasonBytes})), output);
  if (outcome != Outcome::ended) running.kill();
  const int status = running.wait_until(deadline);
  if (outcome == Outcome::over_size) return fail(std::string(kTextTooLong));
  if (outcome == Outcome::over_time || running.killed()) return fail(std::string(kTooLong));
  if (outcome == Outcome::failed || status == -1) return fail("the PDF reader's answer cannot be read");
  if (WIFSIGNALED(status)) return fail(stopped_reason(status));
  if (!WIFEXITED(status)) return fail("the PDF reader ended without an answer");
  if (WEXITSTATUS(status) != 0) {
    if (output.empty() || output.size() > kMaxReasonBytes) return fail("the PDF reader failed");
    return fail(std::move(output));
  }
  if (output.size() > limits.max_bytes) return fail(std::string(kTextTooLong));
  return output;
}

}  // namespace tallowby::platform::linux_os
