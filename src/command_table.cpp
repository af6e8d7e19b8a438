// The program's commands: each line names a command and its body. The bodies live with the
// module that owns them (`<module>/<module>_commands.h`).
#include "commands/ai_access_commands.h"
#include "commands/diagnostics_commands.h"
#include "commands/glint_commands.h"
#include "commands/image_clip_commands.h"
#include "commands/library_commands.h"
#include "commands/related_copies_commands.h"
#include "commands/router.h"
#include "commands/search_commands.h"
#include "commands/shell_commands.h"
#include "commands/sources_commands.h"
#include "commands/text_clip_commands.h"

namespace tallowby {

namespace {

constexpr CommandSpec kCommands[] = {
    // library
    {"get_all_files", commands::get_all_files},
    {"get_library_state", commands::get_library_state},
    {"scan_sensitive_clips", nullptr, commands::scan_sensitive_clips},
    {"find_related_copies", nullptr, commands::find_related_copies},
    {"search", nullptr, commands::search},
    {"delete_clip", nullptr, commands::delete_clip},
    {"clear_clipboard_clips", nullptr, commands::clear_clipboard_clips},
    {"save_clipboard_text", nullptr, commands::save_clipboard_text},
    {"write_clipboard_text", commands::write_clipboard_text},
    {"read_clipboard_text", nullptr, commands::read_clipboard_text},
    {"read_clipboard_snapshot", nullptr, commands::read_clipboard_snapshot},
    {"save_clipboard_snapshot", nullptr, commands::save_clipboard_snapshot},
    {"get_sources", commands::get_sources},
    {"add_source", commands::add_source},
    {"scan_and_store", nullptr, commands::scan_and_store},
    {"index_all_sources", nullptr, commands::index_all_sources},
    {"save_clipboard_image_clip", nullptr, commands::save_clipboard_image_clip},
    {"get_clip_image_data_url", commands::get_clip_image_data_url},
    {"copy_clip_image", commands::copy_clip_image},

    // shell
    {"set_shortcut_mode", commands::set_shortcut_mode},
    {"open_file", nullptr, commands::open_file},
    {"open_source", nullptr, commands::open_source},
    {"open_data_folder", nullptr, commands::open_data_folder},
    {"get_data_location", commands::get_data_location},

    // AI Access
    {"get_ai_access_clip_items", nullptr, commands::get_ai_access_clip_items},
    {"sync_ai_access", nullptr, commands::sync_ai_access},
    {"connect_ai_access", nullptr, commands::connect_ai_access},
    {"get_ai_access_connection_status", nullptr, commands::get_ai_access_connection_status},
    {"disconnect_ai_access", nullptr, commands::disconnect_ai_access},
    {"cancel_ai_access_connection", commands::cancel_ai_access_connection},

    // Glint
    {"glint_get_state", commands::glint_get_state},
    {"glint_keep", commands::glint_keep},
    {"glint_close", commands::glint_close},
    {"glint_resize", commands::glint_resize},
    {"quit_tallowby", commands::quit_tallowby},
    {"glint_insert", nullptr, commands::glint_insert},
    {"glint_insert_timing_report", nullptr, commands::glint_insert_timing_report},
    {"glint_diagnostic_display", commands::glint_diagnostic_display},
};

}  // namespace

// The array sits in an unnamed namespace, so callers reach the commands only through this
// function. It has static storage, so the returned span never dangles and can be kept for the life
// of the program.
std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tallowby
