// tallowby-clipboard-keeper WINDOW: keeps the content the program owned when it ended on the
// clipboard, while WINDOW, marked with the hand-over token, still owns it, until another client
// takes it. Token and content come on standard input.
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "platform/linux/clipboard_keeper.h"

int main(int argc, char** argv) {
  namespace os = tallowby::platform::linux_os;
  // It holds the user's copy: like the program, closed to the user's other processes (their
  // ptrace, /proc/PID/mem and environ) and kept out of core files, before it reads anything.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 1;
  if (argc != 2) return 2;
  tallowby::platform::WindowHandle owner = 0;
  const char* end = argv[1] + std::strlen(argv[1]);
  if (auto [ptr, ec] = std::from_chars(argv[1], end, owner); ec != std::errc() || ptr != end || owner == 0) return 2;
  // Descriptors the program let slip through would keep its caller's pipes open for as long as we
  // live.
  ::close_range(3, ~0U, 0);
  // The program waits only for this first process; the second lives on in a session of its own,
  // so neither the program's end nor its terminal's signals take the content with them.
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child > 0) return 0;
  ::setsid();
  return os::run_clipboard_keeper(STDIN_FILENO, owner);
}
