// The text before the caret of an editor whose paragraphs and links are elements of their own:
// such an editor shows each child as one object character in its own text, and the caret of a
// paragraph sits in that paragraph. The caret is followed into the child that holds it, and every
// object character before it is read as the text of its child.
#pragma once

#include <cstdint>
#include <string>

#include "platform/accessibility.h"
#include "support/result.h"

namespace tallowby::glint {

// The character that stands for an embedded child in its parent's text.
inline constexpr char32_t kObjectCharacter = 0xFFFC;

// How deep the caret is followed and children's text is read, and how many children of one
// element are looked at: rich text nests paragraphs in sections and links in paragraphs, a few
// levels, and a long document has its paragraphs side by side.
inline constexpr int kMaxChildNesting = 4;
inline constexpr int kMaxChildrenWalked = 2000;

// The text before `caret` read across children, given `before` (the caret's range with its start
// moved back) and `before_text`, its text as read: the caret is followed into the child that
// holds it, every object character is replaced by its child's text, and block children
// (paragraphs, sections) stand apart on lines of their own. At most the last `max_characters`
// characters. Never fails: a child that cannot be read is left out.
std::string read_across_children(platform::Accessibility& automation, const platform::TextRange& caret,
                                 const platform::TextRange& before, std::string before_text,
                                 std::int32_t max_characters);

}  // namespace tallowby::glint
