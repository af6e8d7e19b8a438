// One program per user and display on Linux: an abstract Unix socket named after the user id and
// the display. The kernel frees the name when its holder ends, so no stale file can keep a later
// start out; any local user can reach the name, so both ends check the other's user id.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/app_host.h"
#include "platform/single_instance.h"

namespace tallowby::platform::linux_os {

// The abstract socket name (without its leading NUL) for a user on a display; the screen part of
// the display (":1.0") does not count, so every screen of one display shares the program.
std::string instance_socket_name(unsigned user_id, std::string_view display);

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
