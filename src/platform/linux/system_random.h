// The system's random generator (getrandom): the one source of random bytes of the Linux
// platform, for System and for the tokens the X and page facilities make for themselves.
#pragma once

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>

#include "support/crypto.h"

namespace tallowby::platform::linux_os {

// Fills `out`; false when the system refuses.
inline bool fill_from_system_random(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

// 128 random bits as 32 lower-case hex digits: a token no other client or page can guess. A
// system that gives no random bytes at all gives no safe token either, so the process ends.
inline std::string random_hex_token() {
  std::array<unsigned char, 16> bytes{};
  if (!fill_from_system_random(std::as_writable_bytes(std::span(bytes)))) std::abort();
  return support::lower_hex(bytes);
}

}  // namespace tallowby::platform::linux_os
