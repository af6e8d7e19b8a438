// The visible context around an editor: the texts of the visible text and document elements of
// the surface that holds it, in reading order, followed by the text before the caret.
#pragma once

#include <string>
#include <string_view>

#include "glint/uia_session.h"

namespace tallowby::glint {

// The text unchanged when it has at most kContextMaxChars characters, else its last ones.
std::string keep_last_chars(std::string_view text);

// Never fails: whatever cannot be read shrinks the context down to the prefix. Element texts
// the restricted-data classifier flags are left out.
std::string resolve_context_surface(UiaSession& session, const platform::ElementRef& editor, std::string_view prefix);

enum class Containment { outside, inside, undetermined };

// Whether `element` lies inside `editor` (climbing the raw view until the editor or the surface).
Containment element_inside_editor(UiaSession& session, const platform::Element& element,
                                  const platform::Element& editor, const platform::Element& surface);

}  // namespace tallowby::glint
