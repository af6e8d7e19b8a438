// The program's commands: each line names a command and its body. The bodies live with the
// module that owns them (`<module>/<module>_commands.h`).
#include "library/library_commands.h"
#include "router.h"

namespace tallowby {

namespace {

constexpr CommandSpec kCommands[] = {
    // library
    {"get_all_files", commands::get_all_files},

    // shell

    // AI Access

    // Glint
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tallowby
