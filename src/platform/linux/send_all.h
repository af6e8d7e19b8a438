// Sends every byte on a socket, without the signal that a peer gone away would raise.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace tallowby::platform::linux_os {

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tallowby::platform::linux_os
