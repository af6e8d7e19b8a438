// What a Glint capture returns: the text before the caret of the target field and where it is.
#pragma once

#include <optional>
#include <string>

namespace tallowby::library {

// The most text a capture hands on.
inline constexpr std::size_t kContextMaxChars = 12000;

struct CapturedContext {
  std::string target_token;  // 64 lower-case hex digits fingerprinting the field and its prefix
  std::string context_text;  // at most kContextMaxChars characters
  std::optional<std::string> target_app;
  std::optional<std::string> window_title;
  bool context_at_limit = false;  // the context holds exactly kContextMaxChars characters
};

}  // namespace tallowby::library
