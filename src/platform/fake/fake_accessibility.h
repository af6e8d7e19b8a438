// Another application's interface for tests: a fixture tree of elements with properties, text,
// caret and selection, read through the Accessibility interface, with scripted failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"

namespace tallowby::platform::fake {

// What own_process_id() answers until a test changes it, and the process of fixture elements.
inline constexpr std::uint32_t kFakeOwnProcessId = 1000;
inline constexpr std::uint32_t kFakeAppProcessId = 4242;

// The calls a test can make fail, grouped by where the failure is scripted.
enum class FakeCall {
  // On the FakeAccessibility.
  focused_element,
  compare_elements,
  control_view_walker,
  raw_view_walker,
  // On the element asked.
  process_id,
  control_type,
  name,
  class_name,
  automation_id,
  is_enabled,
  is_keyboard_focusable,
  has_keyboard_focus,
  is_password,
  is_offscreen,
  bounding_rectangle,
  value_pattern,
  text_pattern,
  caret_text_pattern,
  find_all_descendants,
  // On the element walked from.
  parent,
  first_child,
  next_sibling,
  // On the element searched (length) and on the element fetched out of the array (element).
  element_array_length,
  element_array_element,
  // On the element whose pattern, selection or text range it is.
  is_read_only,
  caret_range,
  caret_pattern_text_pattern,
  selection,
  selection_length,
  selection_range,
  document_range,
  range_from_child,
  range_clone,
  range_compare_endpoints,
  range_move_endpoint_by_characters,
  range_move_endpoint_by_range,
  range_text,
  range_enclosing_element,
};

// A scripted failure repeats on every call until cleared, or for the given number of calls.
inline constexpr int kEveryCall = -1;

// Character offsets into an element's text, end exclusive.
struct FakeSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Braced defaults throughout, so that a test names only the fields it sets.
struct FakeElementProperties {
  std::uint32_t process_id = kFakeAppProcessId;
  ControlType control_type = ControlType::custom;
  std::string name{};
  std::string class_name{};
  std::string automation_id{};
  bool enabled = true;
  bool keyboard_focusable = false;
  bool keyboard_focus = false;
  bool password = false;
  bool offscreen = false;
  ScreenRect bounds{};
  // The value pattern's read-only state; no value pattern when unset.
  std::optional<bool> read_only{};
  // False for a layout element that only the raw view shows.
  bool in_control_view = true;
};

struct FakeTree;

// A test's handle on one fixture element. Copies refer to the same element; setters answer the
// handle so that calls chain. Changes show in every later interface call, also from other threads.
class FakeNode {
 public:
  std::size_t id() const { return id_; }

  // A new last child of this element.
  FakeNode add_child(FakeElementProperties properties = {}) const;
  FakeElementProperties properties() const;
  // Changes properties in place; `change` runs without the fake's lock.
  FakeNode update(const std::function<void(FakeElementProperties&)>& change) const;

  // Gives the element a text with both text patterns; the caret starts at offset 0.
  FakeNode set_text(std::string_view utf8) const;
  // The caret (active) and a single empty selection at `offset`.
  FakeNode set_caret(std::size_t offset) const;
  // The selected ranges, without moving the caret.
  FakeNode set_selection(std::vector<FakeSpan> ranges) const;
  // What the caret pattern reports, also a range whose endpoints differ.
  FakeNode set_caret_range(FakeSpan range, bool active) const;
  // No caret in this text, as a paragraph of rich text that does not hold it: the caret pattern
  // is there but reports none (kNoObject) until set_caret or set_caret_range.
  FakeNode clear_caret() const;
  // Whether the element offers the caret-reporting text pattern besides the plain one.
  FakeNode set_caret_pattern(bool supported) const;
  // Where `child` sits in this element's text, for range_from_child.
  FakeNode set_child_range(const FakeNode& child, FakeSpan range) const;

  // An unavailable element fails every call on it with kElementNotAvailable.
  FakeNode set_available(bool available) const;
  // Fails `call` with `code`: on every call, or on the next `times` calls (0 clears it).
  FakeNode fail(FakeCall call, FailureCode code, int times = kEveryCall) const;

 private:
  friend class FakeAccessibility;
  FakeNode(std::shared_ptr<FakeTree> tree, std::size_t id) : tree_(std::move(tree)), id_(id) {}

  std::shared_ptr<FakeTree> tree_;
  std::size_t id_;
};

class FakeAccessibility : public Accessibility {
 public:
  FakeAccessibility();

  // The top of the tree, the desktop: top-level windows are its children.
  FakeNode root() const;
  // What focused_element() answers; independent of the elements' keyboard_focus property.
  void set_focus(const FakeNode& node);
  void clear_focus();
  void set_own_process_id(std::uint32_t id);
  // Whether connect() finds the service; reachable until a test says otherwise.
  void set_reachable(bool reachable);
  // Fails one of the calls on the FakeAccessibility itself (see FakeCall), as FakeNode::fail.
  void fail(FakeCall call, FailureCode code, int times = kEveryCall);

  // A handle on the element as the core receives one.
  ElementRef element(const FakeNode& node) const;
  // Whether `element` is a handle on the fixture element `node`.
  bool refers_to(const Element& element, const FakeNode& node) const;
  // How many interface calls were made, through every handle.
  std::size_t call_count() const;

  AccessResult<ElementRef> focused_element() override;
  AccessResult<bool> compare_elements(const Element& a, const Element& b) override;
  AccessResult<std::shared_ptr<TreeWalker>> control_view_walker() override;
  AccessResult<std::shared_ptr<TreeWalker>> raw_view_walker() override;
  std::uint32_t own_process_id() const override;
  bool connect() override;

 private:
  std::shared_ptr<FakeTree> tree_;
};

}  // namespace tallowby::platform::fake
