// Foreground, target application and focus facts.
#include "glint/target_facts.h"

#include "glint/uia_call.h"
#include "support/diagnostics.h"
#include "support/text.h"

namespace tallowby::glint {

using platform::ControlType;
using support::fail;

namespace {

bool is_outlook_image_name(std::string_view name) {
  if (name.size() != kOutlookImageName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOutlookImageName[i]) return false;
  }
  return true;
}

// A failed boolean read counts as `if_failed`.
bool read_flag(std::string_view stage, platform::AccessResult<bool> result, bool if_failed) {
  auto checked = check_uia_call(stage, std::move(result));
  return checked.ok() ? *checked : if_failed;
}

}  // namespace

ForegroundFacts read_foreground_facts(platform::Windows& windows) {
  const auto window = windows.foreground_window();
  if (!window) return {};
  const std::uint32_t process_id = windows.window_process_id(*window);
  if (process_id == 0) return {};
  const auto name = process_image_name(windows, process_id);
  if (!name || !is_outlook_image_name(*name)) return {};
  // The window must still be in front after the name was read.
  if (windows.foreground_window() != window) return {};
  return {.is_outlook = true, .window = *window, .process_id = process_id};
}

bool is_same_outlook_target(const ForegroundFacts& first, const ForegroundFacts& now) {
  return first.is_outlook && now.is_outlook && first.window != 0 && first.process_id != 0 &&
         now.window == first.window && now.process_id == first.process_id;
}

std::optional<std::string> process_image_name(platform::Windows& windows, std::uint32_t process_id) {
  auto name = windows.process_image_name(process_id);
  if (!name || support::trim_white_space(*name).empty()) return std::nullopt;
  return name;
}

TargetApp read_target_app(platform::Windows& windows, std::uint32_t process_id) {
  TargetApp out;
  if (const auto window = windows.foreground_window()) {
    auto title = windows.window_title(*window);
    if (title && !title->empty()) out.window_title = std::move(title);
  }
  out.target_app = process_image_name(windows, process_id);
  return out;
}

support::Result<FocusFacts> read_focus_facts(const platform::Element& element) {
  FocusFacts facts;
  facts.enabled = read_flag("CurrentIsEnabled", element.is_enabled(), false);
  facts.focusable = read_flag("CurrentIsKeyboardFocusable", element.is_keyboard_focusable(), false);
  facts.focused = read_flag("CurrentHasKeyboardFocus", element.has_keyboard_focus(), false);
  // A password state that cannot be read is taken for a password field.
  facts.password = read_flag("CurrentIsPassword", element.is_password(), true);
  support::record_diagnostic("focus_facts", {{"enabled", facts.enabled},
                                    {"focusable", facts.focusable},
                                    {"focused", facts.focused},
                                    {"password", facts.password}});

  auto type = check_uia_call("CurrentControlType", element.control_type());
  if (!type) return fail(std::string(kFocusFactsUnreadable));
  facts.control_type = *type;

  // Without a value pattern the field may still be writable: undetermined.
  auto value = check_uia_pattern("ValuePattern", element.value_pattern());
  if (value) {
    auto read_only = check_uia_call("ValuePattern.CurrentIsReadOnly", (*value)->is_read_only());
    if (read_only) facts.read_only = *read_only ? ReadOnly::yes : ReadOnly::no;
  }
  return facts;
}

support::Status<> check_editor_facts(const FocusFacts& facts) {
  if (!facts.enabled || !facts.focused || facts.password) return fail(std::string(kNotEditableOrPassword));
  if (!is_edit_or_document(facts.control_type)) return fail(std::string(kNotTypingField));
  if (facts.read_only == ReadOnly::yes) return fail(std::string(kReadOnlyField));
  return support::ok();
}

}  // namespace tallowby::glint
