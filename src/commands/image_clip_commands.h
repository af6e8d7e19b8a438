// Command bodies of screenshot clips: the capture (async), a thumbnail, a copy to the clipboard.
#pragma once

#include "commands/router.h"

namespace tallowby::commands {

support::Task<CommandReply> save_clipboard_image_clip(AppContext&, CommandRequest, CommandArgs);
CommandReply get_clip_image_data_url(AppContext&, const CommandRequest&, const CommandArgs&);
CommandReply copy_clip_image(AppContext&, const CommandRequest&, const CommandArgs&);

}  // namespace tallowby::commands
