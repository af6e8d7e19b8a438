// tallowby-clipboard-keeper WINDOW TOKEN: keeps the content the program owned when it ended (read
// on standard input) on the clipboard, while WINDOW, marked with TOKEN, still owns it, until
// another client takes it.
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "platform/linux/clipboard_keeper.h"

int main(int argc, char** argv) {
  namespace os = tallowby::platform::linux_os;
  if (argc != 3 || argv[2][0] == '\0') return 2;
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
  return os::run_clipboard_keeper(STDIN_FILENO, owner, argv[2]);
}
