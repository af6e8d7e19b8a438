// The clipboard keeper: started by the clipboard thread at the end, fed the content over a
// socket, detached from the program so it outlives it.
#include "platform/linux/clipboard_keeper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/linux/helper_programs.h"
#include "platform/linux/send_all.h"
#include "platform/linux/spawn_file_actions.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace tallowby::platform::linux_os {

namespace {

// A keeper that stops taking its content is given up on after this long.
constexpr int kSendTimeoutSeconds = 5;
// A hand-over token is a short mark, never content.
constexpr std::size_t kMaxTokenBytes = 256;

void put_u32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

struct Reader {
  std::string_view rest;
  std::size_t total = 0;

  std::optional<std::uint32_t> u32() {
    if (rest.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, rest.data(), 4);
    rest.remove_prefix(4);
    return value;
  }

  std::optional<std::string> text() {
    auto size = u32();
    if (!size || *size > rest.size() || total + *size > kKeeperMaxBytes) return std::nullopt;
    total += *size;
    std::string out(rest.substr(0, *size));
    rest.remove_prefix(*size);
    return out;
  }
};

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    // Room for the length fields beside the bytes themselves.
    if (out.size() + static_cast<std::size_t>(n) > kKeeperMaxBytes + kKeeperMaxTargets * 16 + kMaxTokenBytes + 8) {
      return std::nullopt;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string encode_keeper_input(const KeeperInput& input) {
  std::string out;
  put_text(out, input.token);
  put_u32(out, static_cast<std::uint32_t>(input.content.size()));
  for (const OfferedTarget& t : input.content) {
    put_text(out, t.target);
    put_text(out, t.type);
    put_u32(out, static_cast<std::uint32_t>(t.item_bits));
    put_text(out, t.bytes);
  }
  return out;
}

std::optional<KeeperInput> decode_keeper_input(std::string_view bytes) {
  Reader in{bytes};
  auto token = in.text();
  if (!token || token->empty() || token->size() > kMaxTokenBytes) return std::nullopt;
  auto count = in.u32();
  if (!count || *count > kKeeperMaxTargets) return std::nullopt;
  KeeperInput out{std::move(*token), {}};
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto target = in.text();
    auto type = target ? in.text() : std::nullopt;
    auto bits = type ? in.u32() : std::nullopt;
    auto data = bits ? in.text() : std::nullopt;
    if (!data || target->empty() || (*bits != 8 && *bits != 16 && *bits != 32)) return std::nullopt;
    out.content.push_back({std::move(*target), std::move(*data), std::move(*type), static_cast<int>(*bits)});
  }
  if (!in.rest.empty()) return std::nullopt;
  return out;
}

bool start_clipboard_keeper(const std::vector<OfferedTarget>& content, WindowHandle owner, const std::string& token) {
  const std::filesystem::path path = helper_program_path(kClipboardKeeperName);
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  SpawnFileActions actions;
  if (actions.init_error() != 0) return false;
  // It reads its content on standard input; it writes nowhere, so no pipe of the program's
  // caller is held open after the program ends.
  if (posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), 0) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0) {
    return false;
  }
  // The spawning thread's mask and handlers are no business of the keeper's.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::string program = path.string();
  std::string window = std::to_string(owner);
  char* argv[] = {program.data(), window.data(), nullptr};
  // Without a bound on the send, a keeper that stops reading would hold the program's end for
  // ever: a socket whose bound cannot be set is not used.
  const timeval timeout{kSendTimeoutSeconds, 0};
  if (::setsockopt(ours.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), actions.get(), &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  theirs = UniqueFd();

  const bool sent = send_all(ours.get(), encode_keeper_input({token, content}));
  ours = UniqueFd();
  // The first process leaves at once, its child keeps the content; reaping it leaves no zombie.
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return sent;
}

int run_clipboard_keeper(int input_fd, WindowHandle owner) {
  auto bytes = read_all(input_fd);
  if (!bytes) return 1;
  auto input = decode_keeper_input(*bytes);
  if (!input || input->content.empty()) return 1;
  bytes.reset();
  auto thread = XClipboardThread::start();
  if (!thread) return 1;
  // A newer copy made meanwhile is left alone: nothing to keep then.
  if (!thread->own(std::move(input->content), owner, input->token)) return 0;
  thread->serve_until_taken();
  return 0;
}

}  // namespace tallowby::platform::linux_os
