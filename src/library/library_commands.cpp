// The library's commands as the router sees them: argument reading and JSON answers.
#include "library/library_commands.h"
#include "library/store.h"

namespace tallowby::commands {

CommandReply get_all_files(AppContext& app, const CommandRequest&, const CommandArgs&) {
  auto files = library::get_all_files_json(app.platform.system);
  if (!files) return reply_error(files.error());
  return reply_json_text(std::move(*files));
}

}  // namespace tallowby::commands
