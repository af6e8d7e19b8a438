// Names the calling thread for debuggers and process listings.
#pragma once

#include <string_view>

namespace tallowby::glint {

// Linux keeps at most 15 bytes of a thread's name; longer names are cut there.
void name_current_thread(std::string_view name);

}  // namespace tallowby::glint
