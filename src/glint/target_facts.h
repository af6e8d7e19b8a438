// Facts the capture and the insertion check about their target: the foreground (is it Outlook,
// which window and process), the target application's name and window title, and the focus
// facts of one element with the editor check built on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/windows.h"
#include "support/result.h"

namespace tallowby::glint {

// The foreground process counts as Outlook when its image file name is this, in any ASCII case.
inline constexpr std::string_view kOutlookImageName = "olk.exe";

struct ForegroundFacts {
  bool is_outlook = false;
  // Set only when is_outlook.
  platform::WindowHandle window = 0;
  std::uint32_t process_id = 0;
};

ForegroundFacts read_foreground_facts(platform::Windows& windows);

// Whether `now` is still the Outlook target `first` saw: both Outlook, with the same non-zero
// window and process.
bool is_same_outlook_target(const ForegroundFacts& first, const ForegroundFacts& now);

// The image file name of the process; absent when unknown, empty or only white space.
std::optional<std::string> process_image_name(platform::Windows& windows, std::uint32_t process_id);

struct TargetApp {
  std::optional<std::string> target_app;    // the editor's process image name
  std::optional<std::string> window_title;  // the title of whatever window is in front now
};

TargetApp read_target_app(platform::Windows& windows, std::uint32_t process_id);

enum class ReadOnly { no, yes, undetermined };

struct FocusFacts {
  platform::ControlType control_type = platform::ControlType::custom;
  ReadOnly read_only = ReadOnly::undetermined;
  bool enabled = false;
  bool focusable = false;
  bool focused = false;
  bool password = true;
};

inline constexpr std::string_view kFocusFactsUnreadable = "Glint could not check the selected text field.";

support::Result<FocusFacts> read_focus_facts(const platform::Element& element);

inline constexpr std::string_view kNotEditableOrPassword =
    "Click a non-password editable field, then press Alt+C again.";
inline constexpr std::string_view kNotTypingField = "Click in a field where you can type, then try again.";
inline constexpr std::string_view kReadOnlyField = "The focused text field is read-only.";

// Whether the facts describe a field the user types into; `focusable` plays no part.
support::Status<> check_editor_facts(const FocusFacts& facts);

inline bool is_edit_or_document(platform::ControlType type) {
  return type == platform::ControlType::edit || type == platform::ControlType::document;
}

}  // namespace tallowby::glint
