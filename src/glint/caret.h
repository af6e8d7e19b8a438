// Where the user writes: the caret of an editor as a range whose endpoints coincide (refusing any
// selection), and the text before it.
#pragma once

#include <string>

#include "platform/accessibility.h"
#include "support/result.h"

namespace tallowby::glint {

// The most characters read before the caret.
inline constexpr std::int32_t kPrefixMaxChars = 12000;

// Whether the range's start and end coincide.
support::Result<bool> is_degenerate_range(const platform::TextRange& range);

// The text pattern's selection must be one range whose endpoints coincide.
support::Status<> check_selection(const platform::TextPattern& pattern);

// The caret range of the editor, from the caret-reporting pattern when it shows an active caret,
// else from a single unselected selection.
support::Result<platform::TextRangeRef> check_caret_and_selection(const platform::Element& editor);

// Up to kPrefixMaxChars characters before the caret, untrimmed; in rich text whose paragraphs
// are elements of their own, read across them from the paragraph the caret is in.
support::Result<std::string> read_text_before_caret(platform::Accessibility& automation,
                                                    const platform::TextRange& caret);

}  // namespace tallowby::glint
