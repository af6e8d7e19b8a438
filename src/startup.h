// Start-up steps shared by the program and tallowby-invoke.
#pragma once

#include "app_context.h"

namespace tallowby {

// Registers the managed states in their fixed order, each with its initial value (no I/O).
void register_managed_states(AppContext& app);

}  // namespace tallowby
