// The Outlook reply: whether the focus is a usable reply body, the text before the caret bounded
// to the editor's own document, the visible quoted source email, and the context joined from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "glint/uia_session.h"
#include "support/result.h"

namespace tallowby::glint {

// Automation ids of the reading pane's containers (groups).
inline constexpr std::string_view kConversationReadingPaneId = "ConversationReadingPaneContainer";
inline constexpr std::string_view kReadingPaneId = "ReadingPaneContainerId";

// Nothing when the element is a reply body with a plain caret, else why not.
std::optional<std::string> check_outlook_reply_focus(const platform::Element& element);

support::Result<std::string> read_outlook_prefix_boundary(UiaSession& session, const platform::Element& editor,
                                                          const platform::TextRange& caret);

support::Result<std::string> read_outlook_source_email(UiaSession& session, const platform::Element& editor,
                                                       const platform::TextRange& caret);

// The source email, a line break and the prefix; refused whole when it does not fit.
support::Result<std::string> compose_outlook_context(std::string_view source, std::string_view prefix);

}  // namespace tallowby::glint
