// The user's runtime folder ($XDG_RUNTIME_DIR), where the program keeps the names other
// processes of the user meet at: the single-instance socket and the shared sections.
#pragma once

#include <string>

#include "support/result.h"

namespace tallowby::platform::linux_os {

// The folder when it is set, absolute, a folder and not a link, owned by this user and closed
// to everyone else: another user can then put nothing there.
support::Result<std::string, std::string> private_runtime_dir();

}  // namespace tallowby::platform::linux_os
