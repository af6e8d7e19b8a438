// Reading other applications' user interface: the focused element, element properties, text
// ranges around the caret, tree walks and descendant searches. Every call can fail with a code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/result.h"

namespace tallowby::platform {

// Why an accessibility call failed. The core shows it as "0x" and eight upper-case hex digits;
// implementations pick the named codes below where they fit and any other value otherwise.
struct FailureCode {
  std::uint32_t value = 0;
  bool operator==(const FailureCode&) const = default;
};

// The call succeeded but produced nothing: no focused element, no parent, no pattern.
inline constexpr FailureCode kNoObject{0x00000000};
// The element has gone from the other application's interface (closed, rebuilt, scrolled away).
inline constexpr FailureCode kElementNotAvailable{0x80040201};
// An argument the implementation cannot use: a range of another text, an index out of range.
inline constexpr FailureCode kInvalidArgument{0x80070057};
// Any other failure of the call.
inline constexpr FailureCode kCallFailed{0x80004005};

// "0x" followed by the code as eight upper-case hexadecimal digits.
std::string failure_code_text(FailureCode code);

template <class T>
using AccessResult = support::Result<T, FailureCode>;
using AccessStatus = AccessResult<support::Unit>;

// What kind of control an element is: the kinds the core tells apart, and `custom` for every
// other element. Diagnostics record the number.
enum class ControlType : std::int32_t {
  edit = 50004,
  text = 50020,
  custom = 50025,
  group = 50026,
  document = 50030,
  pane = 50033,
  separator = 50038,
};

// Screen coordinates in physical pixels; right and bottom are exclusive.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

class Element;
class ElementArray;
class ValuePattern;
class TextPattern;
class CaretTextPattern;
class TextRange;
class TextRangeArray;
class TreeWalker;

// Handles are opaque and reference-counted: an element stays valid to hold after the other
// application drops it, and its calls then fail with kElementNotAvailable.
using ElementRef = std::shared_ptr<Element>;
using TextRangeRef = std::shared_ptr<TextRange>;

// Successful calls that answer a handle never answer a null one (that case is kNoObject),
// except TreeWalker::first_child and next_sibling, where null means there is none.
// Texts are valid UTF-8; whatever the other side sent that cannot be decoded becomes U+FFFD.
// All calls of one Accessibility, and of everything obtained from it, come from one thread.

class Element {
 public:
  virtual ~Element() = default;

  // The process that owns the element; the program's own processes all report own_process_id().
  virtual AccessResult<std::uint32_t> process_id() const = 0;
  virtual AccessResult<ControlType> control_type() const = 0;
  // The accessible name: for a text element its text, for a field its label.
  virtual AccessResult<std::string> name() const = 0;
  // The toolkit's class of the element, as the owning application names it.
  virtual AccessResult<std::string> class_name() const = 0;
  // The application's stable identifier of the element; empty when it has none.
  virtual AccessResult<std::string> automation_id() const = 0;
  virtual AccessResult<bool> is_enabled() const = 0;
  // Whether the element can take the keyboard focus, and whether it has it now.
  virtual AccessResult<bool> is_keyboard_focusable() const = 0;
  virtual AccessResult<bool> has_keyboard_focus() const = 0;
  // Whether the element holds a password (its text must never be read).
  virtual AccessResult<bool> is_password() const = 0;
  // Whether the element lies outside what is visible on screen.
  virtual AccessResult<bool> is_offscreen() const = 0;
  virtual AccessResult<ScreenRect> bounding_rectangle() const = 0;

  // Patterns: kNoObject when the element does not support one.
  virtual AccessResult<std::shared_ptr<ValuePattern>> value_pattern() const = 0;
  virtual AccessResult<std::shared_ptr<TextPattern>> text_pattern() const = 0;
  virtual AccessResult<std::shared_ptr<CaretTextPattern>> caret_text_pattern() const = 0;

  // Every element below this one at any depth, in document order. There is no filter: callers
  // visit a bounded prefix of the array.
  virtual AccessResult<std::shared_ptr<ElementArray>> find_all_descendants() const = 0;
};

// A snapshot list of elements; fetching one can fail on its own.
class ElementArray {
 public:
  virtual ~ElementArray() = default;
  virtual AccessResult<std::int32_t> length() const = 0;
  // The element at `index` (0-based); kInvalidArgument outside 0 .. length - 1.
  virtual AccessResult<ElementRef> element(std::int32_t index) const = 0;
};

class ValuePattern {
 public:
  virtual ~ValuePattern() = default;
  // Whether the element's value refuses changes by the user.
  virtual AccessResult<bool> is_read_only() const = 0;
};

class TextPattern {
 public:
  virtual ~TextPattern() = default;
  // The selected ranges; an unselected caret is one range whose endpoints coincide.
  virtual AccessResult<std::shared_ptr<TextRangeArray>> selection() const = 0;
  // The whole text of the element.
  virtual AccessResult<TextRangeRef> document_range() const = 0;
  // The range of the text that `child`, a descendant of the element, occupies.
  virtual AccessResult<TextRangeRef> range_from_child(const Element& child) const = 0;
};

struct CaretRange {
  bool active = false;  // whether the element's caret is shown and takes input now
  TextRangeRef range;   // where the caret is, a range whose endpoints coincide; never null
};

// A text pattern that reports the caret itself, not only the selection.
class CaretTextPattern {
 public:
  virtual ~CaretTextPattern() = default;
  virtual AccessResult<CaretRange> caret_range() const = 0;
  // The plain text pattern of the same element.
  virtual AccessResult<std::shared_ptr<TextPattern>> text_pattern() const = 0;
};

enum class TextEndpoint { start, end };

// A stretch of one element's text, between two endpoints counted in characters (Unicode scalar
// values). Moving one endpoint past the other drags the other along, so start never passes end.
class TextRange {
 public:
  virtual ~TextRange() = default;

  // An independent copy: moving either leaves the other where it was.
  virtual AccessResult<TextRangeRef> clone() const = 0;
  // Negative, zero or positive as this range's `endpoint` lies before, at or after `other`'s
  // `other_endpoint`; kInvalidArgument when `other` belongs to another text.
  virtual AccessResult<std::int32_t> compare_endpoints(TextEndpoint endpoint, const TextRange& other,
                                                       TextEndpoint other_endpoint) const = 0;
  // Moves `endpoint` by `count` characters (negative: backwards), stopping at either end of the
  // text; answers how far it moved, with the sign of the direction.
  virtual AccessResult<std::int32_t> move_endpoint_by_characters(TextEndpoint endpoint, std::int32_t count) = 0;
  // Moves `endpoint` to where `other`'s `other_endpoint` lies (same text only).
  virtual AccessStatus move_endpoint_by_range(TextEndpoint endpoint, const TextRange& other,
                                              TextEndpoint other_endpoint) = 0;
  // The text of the range, at most its first `max_characters` characters.
  virtual AccessResult<std::string> text(std::size_t max_characters) const = 0;
  // The element whose text this range belongs to.
  virtual AccessResult<ElementRef> enclosing_element() const = 0;
};

class TextRangeArray {
 public:
  virtual ~TextRangeArray() = default;
  virtual AccessResult<std::int32_t> length() const = 0;
  // The range at `index` (0-based); kInvalidArgument outside 0 .. length - 1.
  virtual AccessResult<TextRangeRef> range(std::int32_t index) const = 0;
};

// Navigation through one view of the tree. The raw view holds every element; the control view
// leaves out pure layout elements and puts their children in their place.
class TreeWalker {
 public:
  virtual ~TreeWalker() = default;
  // kNoObject at the top of the tree.
  virtual AccessResult<ElementRef> parent(const Element& element) const = 0;
  // Null when the element has no children in this view.
  virtual AccessResult<ElementRef> first_child(const Element& element) const = 0;
  // Null after the last child of the parent.
  virtual AccessResult<ElementRef> next_sibling(const Element& element) const = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Connects to the desktop's accessibility service when not yet connected, within a short bound;
  // false when it cannot be reached now (no bus, or a stale address for it), and then no other
  // call may be made. Once connected it stays so; a service that goes away later makes calls fail.
  virtual bool connect() = 0;
  // The element that has the keyboard focus on the desktop now; kNoObject when none has.
  virtual AccessResult<ElementRef> focused_element() = 0;
  // Whether two handles stand for the same element of the interface.
  virtual AccessResult<bool> compare_elements(const Element& a, const Element& b) = 0;
  virtual AccessResult<std::shared_ptr<TreeWalker>> control_view_walker() = 0;
  virtual AccessResult<std::shared_ptr<TreeWalker>> raw_view_walker() = 0;
  // The process id that elements of this program report, whichever of its processes draws them.
  virtual std::uint32_t own_process_id() const = 0;
};

}  // namespace tallowby::platform
