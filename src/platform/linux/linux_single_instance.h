// One program per user and display on Linux: a Unix socket in the user's private runtime folder
// ($XDG_RUNTIME_DIR, mode 0700), so no other user can take the name first. A lock file beside it
// says who holds the claim; the kernel drops the lock with its holder, so a socket file left by a
// crash never keeps a later start out. Both ends still check the other's user id.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/app_host.h"
#include "platform/single_instance.h"

namespace tallowby::platform::linux_os {

// The socket's path in the runtime folder for a display; the screen part of the display (":1.0")
// does not count, so every screen of one display shares the program. Bytes other than letters,
// digits and ".:_-" are written as "%XX", so every display has a name of its own.
std::string instance_socket_path(std::string_view runtime_dir, std::string_view display);
// The lock file that goes with that socket.
std::string instance_lock_path(std::string_view runtime_dir, std::string_view display);

// The one request a later start sends.
inline constexpr std::string_view kBringForwardRequest = "bring-forward\n";

class LinuxSingleInstance : public SingleInstance {
 public:
  // Nothing is claimed until claim(); the handler runs through `host`'s main loop.
  explicit LinuxSingleInstance(AppHost& host);
  // Stops hearing later starts and frees the name.
  ~LinuxSingleInstance() override;
  LinuxSingleInstance(const LinuxSingleInstance&) = delete;
  LinuxSingleInstance& operator=(const LinuxSingleInstance&) = delete;

  support::Result<InstanceClaim, std::string> claim(BringForwardHandler handler) override;

  class Listener;

 private:
  AppHost& host_;
  std::unique_ptr<Listener> listener_;  // while the claim is held
};

}  // namespace tallowby::platform::linux_os
