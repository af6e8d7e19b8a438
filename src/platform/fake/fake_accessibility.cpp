// The fixture tree behind FakeAccessibility and the handles that read it: elements, patterns,
// text ranges, arrays and walkers. Every call takes the tree's lock, so tests may change the
// fixture while a worker thread reads it.
#include "platform/fake/fake_accessibility.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "support/text.h"

namespace tallowby::platform::fake {

namespace {

// Failures scripted on the FakeAccessibility rather than on an element.
constexpr std::size_t kAccessibilityScope = static_cast<std::size_t>(-1);

// The four calls that are scripted on FakeAccessibility itself; every other FakeCall belongs to an
// element, and fail() on either side throws std::invalid_argument for the wrong kind.
bool is_accessibility_call(FakeCall call) {
  return call == FakeCall::focused_element || call == FakeCall::compare_elements ||
         call == FakeCall::control_view_walker || call == FakeCall::raw_view_walker;
}

// Turns fixture text into one char32_t per Unicode scalar after support::to_valid_utf8, so every
// offset in spans, carets and ranges counts scalars, not bytes: "é!" is two characters though
// three UTF-8 bytes.
std::u32string decode(std::string_view utf8) {
  const std::string valid = support::to_valid_utf8(utf8);
  std::u32string chars;
  for (std::size_t pos = 0; pos < valid.size();) chars.push_back(support::next_scalar(valid, pos));
  return chars;
}

// The inverse of decode, used when a range hands its text back as UTF-8.
std::string encode(std::u32string_view chars) {
  std::string utf8;
  for (char32_t c : chars) support::append_utf8(utf8, c);
  return utf8;
}

// The text an element exposes through the text and caret patterns; a node has one only after
// FakeNode::set_text.
struct FakeText {
  std::u32string chars;
  // Starts as one default FakeSpan, so a fresh text reports a selection of length 1.
  std::vector<FakeSpan> selection{FakeSpan{}};
  FakeSpan caret;
  // has_caret false makes caret_range fail with kNoObject, caret_pattern false makes the element
  // offer no caret text pattern at all, and caret_active is handed out as the CaretRange's first
  // field.
  bool caret_active = true;
  bool has_caret = true;
  bool caret_pattern = true;
  // Keyed by the child node's id, as stored by set_child_range and looked up by range_from_child.
  std::map<std::size_t, FakeSpan> child_ranges;
};

// One fixture element; its index in FakeTree::nodes is its id, the root being 0 and the only node
// without a parent.
struct FakeNodeData {
  FakeElementProperties properties;
  std::optional<std::size_t> parent;
  std::vector<std::size_t> children;
  // While false, every call on this node fails with kElementNotAvailable, ahead of any scripted
  // failure.
  bool available = true;
  std::optional<FakeText> text;
};

struct ScriptedFailure {
  FailureCode code;
  // kEveryCall keeps the failure for good; any other count is spent one per failing call.
  int remaining = kEveryCall;
};

}  // namespace

// Shared through shared_ptr by FakeAccessibility, every FakeNode and every handle, so handles keep
// working after the FakeAccessibility is gone.
struct FakeTree {
  mutable std::mutex mutex;
  std::vector<FakeNodeData> nodes;
  // Set by set_focus and returned by focused_element; empty makes that call fail with kNoObject.
  std::optional<std::size_t> focus;
  std::uint32_t own_process_id = kFakeOwnProcessId;
  // Read only by connect.
  bool reachable = true;
  // Keyed by (node id or kAccessibilityScope, call); script sets or removes entries, enter spends
  // them.
  std::map<std::pair<std::size_t, FakeCall>, ScriptedFailure> failures;
  // Counts every entered call, failing ones included; connect and the FakeNode setters never
  // enter.
  std::size_t calls = 0;

  // Every interface call starts here, under the lock: it is counted, then fails when its element
  // is unavailable or a failure is scripted for it.
  std::optional<FailureCode> enter(std::size_t scope, FakeCall call) {
    // The caller must already hold mutex; enter itself does not lock.
    ++calls;
    // Because the unavailable check comes first, a counted scripted failure is not spent while its
    // element is unavailable.
    if (scope != kAccessibilityScope && !nodes[scope].available) return kElementNotAvailable;
    auto it = failures.find({scope, call});
    if (it == failures.end()) return std::nullopt;
    const FailureCode code = it->second.code;
    // With times 2 the first two matching calls fail and the second erases the entry, so the third
    // goes through.
    if (it->second.remaining != kEveryCall && --it->second.remaining <= 0) failures.erase(it);
    return code;
  }

  void script(std::size_t scope, FakeCall call, FailureCode code, int times) {
    std::lock_guard lock(mutex);
    // A count of 0 clears any failure scripted for this call; any other count replaces the
    // previous entry, its remaining count included.
    if (times == 0) {
      failures.erase({scope, call});
    } else {
      failures[{scope, call}] = ScriptedFailure{code, times};
    }
  }

  // The children `control_view` shows: raw-only elements give way to their own children.
  void view_children(std::size_t id, bool control_view, std::vector<std::size_t>& out) const {
    // Example: A (control) holding R (raw-only) holding B and C gives A the control-view children
    // B, C in that order, while the raw view gives R; the recursion passes through any depth of
    // raw-only elements.
    for (std::size_t child : nodes[id].children) {
      if (!control_view || nodes[child].properties.in_control_view) {
        out.push_back(child);
      } else {
        view_children(child, control_view, out);
      }
    }
  }

  std::optional<std::size_t> view_parent(std::size_t id, bool control_view) const {
    std::optional<std::size_t> parent = nodes[id].parent;
    // Climbs past raw-only ancestors in the control view but never past the root: the loop stops
    // at a node with no parent, so the root counts as a parent whatever its in_control_view.
    while (control_view && parent && nodes[*parent].parent && !nodes[*parent].properties.in_control_view) {
      parent = nodes[*parent].parent;
    }
    return parent;
  }

  // Depth-first preorder over the raw tree, raw-only elements included, the node itself left out.
  void descendants(std::size_t id, std::vector<std::size_t>& out) const {
    for (std::size_t child : nodes[id].children) {
      out.push_back(child);
      descendants(child, out);
    }
  }

  FakeText& text_of(std::size_t id) {
    auto& text = nodes[id].text;
    // The caret, selection and child-range setters need the text to exist; set_text creates it.
    if (!text) throw std::logic_error("fake element has no text: call set_text first");
    return *text;
  }
};

namespace {

class FakeElement;
ElementRef make_element(const std::shared_ptr<FakeTree>& tree, std::size_t id);

// The fake element behind a handle of this tree, or null for a foreign handle.
const FakeElement* as_fake(const Element& element, const FakeTree* tree);

// A handle on one node: each getter is one counted call that can fail as scripted, and each
// pattern getter builds a new pattern object per call.
class FakeElement final : public Element {
 public:
  FakeElement(std::shared_ptr<FakeTree> tree, std::size_t id) : tree_(std::move(tree)), id_(id) {}

  const FakeTree* tree() const { return tree_.get(); }
  std::size_t id() const { return id_; }

  AccessResult<std::uint32_t> process_id() const override {
    return read<std::uint32_t>(FakeCall::process_id, [](const FakeNodeData& n) { return n.properties.process_id; });
  }
  AccessResult<ControlType> control_type() const override {
    return read<ControlType>(FakeCall::control_type, [](const FakeNodeData& n) { return n.properties.control_type; });
  }
  AccessResult<std::string> name() const override {
    return read<std::string>(FakeCall::name, [](const FakeNodeData& n) { return n.properties.name; });
  }
  AccessResult<std::string> class_name() const override {
    return read<std::string>(FakeCall::class_name, [](const FakeNodeData& n) { return n.properties.class_name; });
  }
  AccessResult<std::string> automation_id() const override {
    return read<std::string>(FakeCall::automation_id,
                             [](const FakeNodeData& n) { return n.properties.automation_id; });
  }
  AccessResult<bool> is_enabled() const override {
    return read<bool>(FakeCall::is_enabled, [](const FakeNodeData& n) { return n.properties.enabled; });
  }
  AccessResult<bool> is_keyboard_focusable() const override {
    return read<bool>(FakeCall::is_keyboard_focusable,
                      [](const FakeNodeData& n) { return n.properties.keyboard_focusable; });
  }
  AccessResult<bool> has_keyboard_focus() const override {
    return read<bool>(FakeCall::has_keyboard_focus, [](const FakeNodeData& n) { return n.properties.keyboard_focus; });
  }
  AccessResult<bool> is_password() const override {
    return read<bool>(FakeCall::is_password, [](const FakeNodeData& n) { return n.properties.password; });
  }
  AccessResult<bool> is_offscreen() const override {
    return read<bool>(FakeCall::is_offscreen, [](const FakeNodeData& n) { return n.properties.offscreen; });
  }
  AccessResult<ScreenRect> bounding_rectangle() const override {
    return read<ScreenRect>(FakeCall::bounding_rectangle, [](const FakeNodeData& n) { return n.properties.bounds; });
  }

  AccessResult<std::shared_ptr<ValuePattern>> value_pattern() const override;
  AccessResult<std::shared_ptr<TextPattern>> text_pattern() const override;
  AccessResult<std::shared_ptr<CaretTextPattern>> caret_text_pattern() const override;
  AccessResult<std::shared_ptr<ElementArray>> find_all_descendants() const override;

 private:
  template <class T, class Read>
  AccessResult<T> read(FakeCall call, Read read_node) const {
    // Lock, count and check, then read the node's current data, so a property the test changes
    // after the handle was made is seen.
    std::lock_guard lock(tree_->mutex);
    if (auto code = tree_->enter(id_, call)) return support::fail(*code);
    return AccessResult<T>(read_node(tree_->nodes[id_]));
  }

  std::shared_ptr<FakeTree> tree_;
  std::size_t id_;
};

// A new handle on every call; compare handles with compare_elements or refers_to, not by pointer.
ElementRef make_element(const std::shared_ptr<FakeTree>& tree, std::size_t id) {
  return std::make_shared<FakeElement>(tree, id);
}

const FakeElement* as_fake(const Element& element, const FakeTree* tree) {
  // A handle of another tree or of another Element implementation counts as foreign.
  const auto* fake = dynamic_cast<const FakeElement*>(&element);
  return fake && fake->tree() == tree ? fake : nullptr;
}

// The ids were collected when find_all_descendants ran; children added later are not in it, while
// the elements themselves are read live through their handles.
class FakeElementArray final : public ElementArray {
 public:
  FakeElementArray(std::shared_ptr<FakeTree> tree, std::size_t searched, std::vector<std::size_t> ids)
      : tree_(std::move(tree)), searched_(searched), ids_(std::move(ids)) {}

  AccessResult<std::int32_t> length() const override {
    std::lock_guard lock(tree_->mutex);
    // The length call is charged to the searched element, so element_array_length is scripted on
    // that element.
    if (auto code = tree_->enter(searched_, FakeCall::element_array_length)) return support::fail(*code);
    return static_cast<std::int32_t>(ids_.size());
  }

  AccessResult<ElementRef> element(std::int32_t index) const override {
    // An index out of range fails with kInvalidArgument before the lock and is not counted; one in
    // range is charged to the element at that index.
    if (index < 0 || static_cast<std::size_t>(index) >= ids_.size()) return support::fail(kInvalidArgument);
    const std::size_t id = ids_[static_cast<std::size_t>(index)];
    {
      std::lock_guard lock(tree_->mutex);
      if (auto code = tree_->enter(id, FakeCall::element_array_element)) return support::fail(*code);
    }
    // The lock is released before the handle is built; make_element takes no lock.
    return make_element(tree_, id);
  }

 private:
  std::shared_ptr<FakeTree> tree_;
  std::size_t searched_;
  std::vector<std::size_t> ids_;
};

class FakeValuePattern final : public ValuePattern {
 public:
  FakeValuePattern(std::shared_ptr<FakeTree> tree, std::size_t id) : tree_(std::move(tree)), id_(id) {}

  AccessResult<bool> is_read_only() const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = tree_->enter(id_, FakeCall::is_read_only)) return support::fail(*code);
    const auto& read_only = tree_->nodes[id_].properties.read_only;
    // value_pattern hands out this pattern only while read_only is set; clearing it afterwards
    // makes this call fail as if the element had gone.
    if (!read_only) return support::fail(kElementNotAvailable);  // the pattern went away after it was taken
    return *read_only;
  }

 private:
  std::shared_ptr<FakeTree> tree_;
  std::size_t id_;
};

// A range over one element's text. Offsets are clamped to the text as it is at each call, so a
// range survives the test shortening the text.
class FakeTextRange final : public TextRange {
 public:
  FakeTextRange(std::shared_ptr<FakeTree> tree, std::size_t owner, FakeSpan span)
      : tree_(std::move(tree)), owner_(owner), span_(span) {}

  // The copy keeps the stored, unclamped span, so it clamps on its own at each later call.
  AccessResult<TextRangeRef> clone() const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::range_clone)) return support::fail(*code);
    return TextRangeRef(std::make_shared<FakeTextRange>(tree_, owner_, span_));
  }

  AccessResult<std::int32_t> compare_endpoints(TextEndpoint endpoint, const TextRange& other,
                                               TextEndpoint other_endpoint) const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::range_compare_endpoints)) return support::fail(*code);
    // Endpoints compare only with a range over the same element of the same tree; any other range
    // is kInvalidArgument.
    const FakeTextRange* peer = same_text(other);
    if (!peer) return support::fail(kInvalidArgument);
    const std::size_t mine = position(endpoint);
    const std::size_t theirs = peer->position(other_endpoint);
    // Positions clamp first: over text of 3 characters a span of {2, 9} compares its end as 3.
    return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
  }

  AccessResult<std::int32_t> move_endpoint_by_characters(TextEndpoint endpoint, std::int32_t count) override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::range_move_endpoint_by_characters)) return support::fail(*code);
    const auto from = static_cast<std::int64_t>(position(endpoint));
    // Example: over text of 5 characters, a start at 3 moved by 4 lands at 5 and answers 2, the
    // distance actually moved; place pulls the end along to 5.
    const auto to = std::clamp<std::int64_t>(from + count, 0, static_cast<std::int64_t>(length()));
    place(endpoint, static_cast<std::size_t>(to));
    return static_cast<std::int32_t>(to - from);
  }

  AccessStatus move_endpoint_by_range(TextEndpoint endpoint, const TextRange& other,
                                      TextEndpoint other_endpoint) override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::range_move_endpoint_by_range)) return support::fail(*code);
    const FakeTextRange* peer = same_text(other);
    if (!peer) return support::fail(kInvalidArgument);
    // Takes the peer's clamped position at this moment, not a link to it.
    place(endpoint, peer->position(other_endpoint));
    return support::ok();
  }

  AccessResult<std::string> text(std::size_t max_characters) const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::range_text)) return support::fail(*code);
    const std::size_t start = position(TextEndpoint::start);
    // The range's clamped width cut to max_characters: span {1, 6} with a maximum of 3 over
    // "abcdefg" gives "bcd".
    const std::size_t count = std::min(position(TextEndpoint::end) - start, max_characters);
    return encode(std::u32string_view(tree_->nodes[owner_].text->chars).substr(start, count));
  }

  AccessResult<ElementRef> enclosing_element() const override {
    {
      std::lock_guard lock(tree_->mutex);
      if (auto code = enter(FakeCall::range_enclosing_element)) return support::fail(*code);
    }
    // Always the element that owns the text, whatever child ranges the span covers.
    return make_element(tree_, owner_);
  }

 private:
  // Under the lock: the scripted failure, or kElementNotAvailable when the text went away.
  std::optional<FailureCode> enter(FakeCall call) const {
    // The owner's scripted failure or unavailability is reported first; a missing text is reported
    // only after the call has been counted.
    if (auto code = tree_->enter(owner_, call)) return code;
    if (!tree_->nodes[owner_].text) return kElementNotAvailable;
    return std::nullopt;
  }

  const FakeTextRange* same_text(const TextRange& other) const {
    const auto* peer = dynamic_cast<const FakeTextRange*>(&other);
    return peer && peer->tree_ == tree_ && peer->owner_ == owner_ ? peer : nullptr;
  }

  std::size_t length() const { return tree_->nodes[owner_].text->chars.size(); }

  std::size_t position(TextEndpoint endpoint) const {
    // Clamps the stored span to the current length without changing it, start never past end; if
    // the text grows back, the original span applies again.
    const std::size_t end = std::min(span_.end, length());
    const std::size_t start = std::min(span_.start, end);
    return endpoint == TextEndpoint::start ? start : end;
  }

  // Sets one endpoint; the other follows when it would be crossed.
  void place(TextEndpoint endpoint, std::size_t at) {
    // Starts from the clamped positions, so the first move stores the clamped form of the span.
    FakeSpan span{position(TextEndpoint::start), position(TextEndpoint::end)};
    if (endpoint == TextEndpoint::start) {
      span.start = at;
      // Moving start past end drags end along, and moving end before start drags start, so start
      // <= end after every move.
      span.end = std::max(span.end, at);
    } else {
      span.end = at;
      span.start = std::min(span.start, at);
    }
    span_ = span;
  }

  std::shared_ptr<FakeTree> tree_;
  std::size_t owner_;
  FakeSpan span_;
};

// Holds a copy of the selection spans taken when selection() ran; later set_selection calls do not
// change it.
class FakeTextRangeArray final : public TextRangeArray {
 public:
  FakeTextRangeArray(std::shared_ptr<FakeTree> tree, std::size_t owner, std::vector<FakeSpan> spans)
      : tree_(std::move(tree)), owner_(owner), spans_(std::move(spans)) {}

  AccessResult<std::int32_t> length() const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = tree_->enter(owner_, FakeCall::selection_length)) return support::fail(*code);
    return static_cast<std::int32_t>(spans_.size());
  }

  AccessResult<TextRangeRef> range(std::int32_t index) const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = tree_->enter(owner_, FakeCall::selection_range)) return support::fail(*code);
    // Unlike the element array, the call is counted and scripted failures apply before the index
    // is checked.
    if (index < 0 || static_cast<std::size_t>(index) >= spans_.size()) return support::fail(kInvalidArgument);
    return TextRangeRef(std::make_shared<FakeTextRange>(tree_, owner_, spans_[static_cast<std::size_t>(index)]));
  }

 private:
  std::shared_ptr<FakeTree> tree_;
  std::size_t owner_;
  std::vector<FakeSpan> spans_;
};

// Each call checks, after the counted enter, that the element still has text.
class FakeTextPattern final : public TextPattern {
 public:
  FakeTextPattern(std::shared_ptr<FakeTree> tree, std::size_t id) : tree_(std::move(tree)), id_(id) {}

  AccessResult<std::shared_ptr<TextRangeArray>> selection() const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::selection)) return support::fail(*code);
    return std::shared_ptr<TextRangeArray>(
        std::make_shared<FakeTextRangeArray>(tree_, id_, tree_->nodes[id_].text->selection));
  }

  AccessResult<TextRangeRef> document_range() const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::document_range)) return support::fail(*code);
    // Covers the text as it is now; the end stays fixed, so characters added later fall outside
    // this range.
    const FakeSpan whole{0, tree_->nodes[id_].text->chars.size()};
    return TextRangeRef(std::make_shared<FakeTextRange>(tree_, id_, whole));
  }

  AccessResult<TextRangeRef> range_from_child(const Element& child) const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = enter(FakeCall::range_from_child)) return support::fail(*code);
    // The child must be a handle of this tree with a range set for it on this element through
    // set_child_range; otherwise kInvalidArgument.
    const FakeElement* fake = as_fake(child, tree_.get());
    if (!fake) return support::fail(kInvalidArgument);
    const auto& ranges = tree_->nodes[id_].text->child_ranges;
    auto it = ranges.find(fake->id());
    if (it == ranges.end()) return support::fail(kInvalidArgument);
    return TextRangeRef(std::make_shared<FakeTextRange>(tree_, id_, it->second));
  }

 private:
  std::optional<FailureCode> enter(FakeCall call) const {
    if (auto code = tree_->enter(id_, call)) return code;
    if (!tree_->nodes[id_].text) return kElementNotAvailable;
    return std::nullopt;
  }

  std::shared_ptr<FakeTree> tree_;
  std::size_t id_;
};

class FakeCaretTextPattern final : public CaretTextPattern {
 public:
  FakeCaretTextPattern(std::shared_ptr<FakeTree> tree, std::size_t id) : tree_(std::move(tree)), id_(id) {}

  // Failures come in this order: scripted or unavailable, then no text (kElementNotAvailable),
  // then no caret (kNoObject).
  AccessResult<CaretRange> caret_range() const override {
    std::lock_guard lock(tree_->mutex);
    if (auto code = tree_->enter(id_, FakeCall::caret_range)) return support::fail(*code);
    const auto& text = tree_->nodes[id_].text;
    if (!text) return support::fail(kElementNotAvailable);
    if (!text->has_caret) return support::fail(kNoObject);
    // The range is built over the stored caret span and clamps at each use like any other range.
    return CaretRange{text->caret_active, std::make_shared<FakeTextRange>(tree_, id_, text->caret)};
  }

  AccessResult<std::shared_ptr<TextPattern>> text_pattern() const override {
    {
      std::lock_guard lock(tree_->mutex);
      if (auto code = tree_->enter(id_, FakeCall::caret_pattern_text_pattern)) return support::fail(*code);
    }
    // No text check here; the returned pattern's own calls report a missing text.
    return std::shared_ptr<TextPattern>(std::make_shared<FakeTextPattern>(tree_, id_));
  }

 private:
  std::shared_ptr<FakeTree> tree_;
  std::size_t id_;
};

AccessResult<std::shared_ptr<ValuePattern>> FakeElement::value_pattern() const {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(id_, FakeCall::value_pattern)) return support::fail(*code);
  // An element without read_only set offers no value pattern.
  if (!tree_->nodes[id_].properties.read_only) return support::fail(kNoObject);
  return std::shared_ptr<ValuePattern>(std::make_shared<FakeValuePattern>(tree_, id_));
}

AccessResult<std::shared_ptr<TextPattern>> FakeElement::text_pattern() const {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(id_, FakeCall::text_pattern)) return support::fail(*code);
  // The text pattern exists exactly when set_text has been called on the node.
  if (!tree_->nodes[id_].text) return support::fail(kNoObject);
  return std::shared_ptr<TextPattern>(std::make_shared<FakeTextPattern>(tree_, id_));
}

AccessResult<std::shared_ptr<CaretTextPattern>> FakeElement::caret_text_pattern() const {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(id_, FakeCall::caret_text_pattern)) return support::fail(*code);
  const auto& text = tree_->nodes[id_].text;
  // Needs both a text and caret_pattern still true; set_caret_pattern(false) hides the pattern.
  if (!text || !text->caret_pattern) return support::fail(kNoObject);
  return std::shared_ptr<CaretTextPattern>(std::make_shared<FakeCaretTextPattern>(tree_, id_));
}

AccessResult<std::shared_ptr<ElementArray>> FakeElement::find_all_descendants() const {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(id_, FakeCall::find_all_descendants)) return support::fail(*code);
  std::vector<std::size_t> ids;
  // For a root with children A (holding A1) and B the array is A, A1, B.
  tree_->descendants(id_, ids);
  return std::shared_ptr<ElementArray>(std::make_shared<FakeElementArray>(tree_, id_, std::move(ids)));
}

// Walks the control view (raw-only elements looked through) or the raw view; each step is one
// counted call on the element stepped from.
class FakeTreeWalker final : public TreeWalker {
 public:
  FakeTreeWalker(std::shared_ptr<FakeTree> tree, bool control_view)
      : tree_(std::move(tree)), control_view_(control_view) {}

  AccessResult<ElementRef> parent(const Element& element) const override {
    return walk(element, FakeCall::parent, [&](std::size_t id) -> AccessResult<ElementRef> {
      auto parent = tree_->view_parent(id, control_view_);
      // Only the root has no parent in either view, so walking up from it fails with kNoObject
      // rather than answering an empty handle.
      if (!parent) return support::fail(kNoObject);
      return make_element(tree_, *parent);
    });
  }

  AccessResult<ElementRef> first_child(const Element& element) const override {
    return walk(element, FakeCall::first_child, [&](std::size_t id) -> AccessResult<ElementRef> {
      std::vector<std::size_t> children;
      tree_->view_children(id, control_view_, children);
      // No children answers an empty handle as a success, not a failure.
      if (children.empty()) return ElementRef{};
      return make_element(tree_, children.front());
    });
  }

  AccessResult<ElementRef> next_sibling(const Element& element) const override {
    return walk(element, FakeCall::next_sibling, [&](std::size_t id) -> AccessResult<ElementRef> {
      auto parent = tree_->view_parent(id, control_view_);
      if (!parent) return ElementRef{};
      std::vector<std::size_t> siblings;
      tree_->view_children(*parent, control_view_, siblings);
      auto it = std::find(siblings.begin(), siblings.end(), id);
      // An element hidden from the control view is not among its parent's view children, so asking
      // for its control-view sibling fails.
      if (it == siblings.end()) return support::fail(kInvalidArgument);  // not shown in this view
      // The last child answers an empty handle.
      if (++it == siblings.end()) return ElementRef{};
      return make_element(tree_, *it);
    });
  }

 private:
  template <class Step>
  AccessResult<ElementRef> walk(const Element& element, FakeCall call, Step step) const {
    std::lock_guard lock(tree_->mutex);
    const FakeElement* fake = as_fake(element, tree_.get());
    // A foreign handle fails before the call is counted or scripted.
    if (!fake) return support::fail(kInvalidArgument);
    if (auto code = tree_->enter(fake->id(), call)) return support::fail(*code);
    return step(fake->id());
  }

  std::shared_ptr<FakeTree> tree_;
  bool control_view_;
};

}  // namespace

FakeNode FakeNode::add_child(FakeElementProperties properties) const {
  std::lock_guard lock(tree_->mutex);
  // The new id is the next index; nodes are never removed, so ids stay valid.
  const std::size_t child = tree_->nodes.size();
  // A new child is available, has no text, and comes after its existing siblings.
  tree_->nodes.push_back(FakeNodeData{std::move(properties), id_, {}, true, std::nullopt});
  tree_->nodes[id_].children.push_back(child);
  return FakeNode(tree_, child);
}

FakeElementProperties FakeNode::properties() const {
  std::lock_guard lock(tree_->mutex);
  return tree_->nodes[id_].properties;
}

FakeNode FakeNode::update(const std::function<void(FakeElementProperties&)>& change) const {
  // Copies the properties, runs change without holding the lock, then writes the result back under
  // a second lock.
  FakeElementProperties changed = properties();
  change(changed);
  std::lock_guard lock(tree_->mutex);
  tree_->nodes[id_].properties = std::move(changed);
  return *this;
}

FakeNode FakeNode::set_text(std::string_view utf8) const {
  std::lock_guard lock(tree_->mutex);
  auto& text = tree_->nodes[id_].text;
  // The first call creates the text with its defaults; later calls replace only the characters and
  // keep caret, selection and child ranges, which ranges then clamp.
  if (!text) text.emplace();
  text->chars = decode(utf8);
  return *this;
}

FakeNode FakeNode::set_caret(std::size_t offset) const {
  std::lock_guard lock(tree_->mutex);
  FakeText& text = tree_->text_of(id_);
  // Collapses caret and selection to one empty span at offset and turns the caret back on after
  // clear_caret.
  text.caret = FakeSpan{offset, offset};
  text.caret_active = true;
  text.has_caret = true;
  text.selection = {FakeSpan{offset, offset}};
  return *this;
}

FakeNode FakeNode::set_selection(std::vector<FakeSpan> ranges) const {
  std::lock_guard lock(tree_->mutex);
  // An empty list gives a selection array of length 0.
  tree_->text_of(id_).selection = std::move(ranges);
  return *this;
}

FakeNode FakeNode::set_caret_range(FakeSpan range, bool active) const {
  std::lock_guard lock(tree_->mutex);
  FakeText& text = tree_->text_of(id_);
  text.caret = range;
  text.caret_active = active;
  // Unlike set_caret, the selection is left as it was.
  text.has_caret = true;
  return *this;
}

FakeNode FakeNode::clear_caret() const {
  std::lock_guard lock(tree_->mutex);
  // caret_range fails with kNoObject until set_caret or set_caret_range is called again.
  tree_->text_of(id_).has_caret = false;
  return *this;
}

FakeNode FakeNode::set_caret_pattern(bool supported) const {
  std::lock_guard lock(tree_->mutex);
  tree_->text_of(id_).caret_pattern = supported;
  return *this;
}

FakeNode FakeNode::set_child_range(const FakeNode& child, FakeSpan range) const {
  std::lock_guard lock(tree_->mutex);
  // Keyed by the child's id; a second call for the same child replaces its range.
  tree_->text_of(id_).child_ranges[child.id_] = range;
  return *this;
}

FakeNode FakeNode::set_available(bool available) const {
  std::lock_guard lock(tree_->mutex);
  // Affects calls on this node only; its children stay reachable through their own handles.
  tree_->nodes[id_].available = available;
  return *this;
}

FakeNode FakeNode::fail(FakeCall call, FailureCode code, int times) const {
  // Refusing calls that belong to FakeAccessibility keeps one place to script each call.
  if (is_accessibility_call(call)) throw std::invalid_argument("script this call on the FakeAccessibility");
  tree_->script(id_, call, code, times);
  return *this;
}

FakeAccessibility::FakeAccessibility() : tree_(std::make_shared<FakeTree>()) {
  // Node 0 is the root, with default properties, available and without text.
  tree_->nodes.push_back(FakeNodeData{});
}

FakeNode FakeAccessibility::root() const { return FakeNode(tree_, 0); }

void FakeAccessibility::set_focus(const FakeNode& node) {
  // Checked before the lock; a node of another fixture throws.
  if (node.tree_ != tree_) throw std::invalid_argument("node of another fake tree");
  std::lock_guard lock(tree_->mutex);
  tree_->focus = node.id();
}

void FakeAccessibility::clear_focus() {
  std::lock_guard lock(tree_->mutex);
  tree_->focus.reset();
}

void FakeAccessibility::set_reachable(bool reachable) {
  std::lock_guard lock(tree_->mutex);
  tree_->reachable = reachable;
}

bool FakeAccessibility::connect() {
  std::lock_guard lock(tree_->mutex);
  // Neither counted nor scripted: only set_reachable changes the answer.
  return tree_->reachable;
}

void FakeAccessibility::set_own_process_id(std::uint32_t id) {
  std::lock_guard lock(tree_->mutex);
  tree_->own_process_id = id;
}

void FakeAccessibility::fail(FakeCall call, FailureCode code, int times) {
  // times follows FakeTree::script: 0 clears, kEveryCall keeps failing.
  if (!is_accessibility_call(call)) throw std::invalid_argument("script this call on the element");
  tree_->script(kAccessibilityScope, call, code, times);
}

ElementRef FakeAccessibility::element(const FakeNode& node) const {
  if (node.tree_ != tree_) throw std::invalid_argument("node of another fake tree");
  return make_element(tree_, node.id());
}

bool FakeAccessibility::refers_to(const Element& element, const FakeNode& node) const {
  const FakeElement* fake = as_fake(element, tree_.get());
  // True only for a handle of this tree on the same node; a foreign handle answers false rather
  // than failing.
  return fake && node.tree_ == tree_ && fake->id() == node.id();
}

std::size_t FakeAccessibility::call_count() const {
  std::lock_guard lock(tree_->mutex);
  return tree_->calls;
}

AccessResult<ElementRef> FakeAccessibility::focused_element() {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(kAccessibilityScope, FakeCall::focused_element)) return support::fail(*code);
  // With no focus set, or after clear_focus, the call is counted and then fails with kNoObject.
  if (!tree_->focus) return support::fail(kNoObject);
  return make_element(tree_, *tree_->focus);
}

AccessResult<bool> FakeAccessibility::compare_elements(const Element& a, const Element& b) {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(kAccessibilityScope, FakeCall::compare_elements)) return support::fail(*code);
  const FakeElement* first = as_fake(a, tree_.get());
  const FakeElement* second = as_fake(b, tree_.get());
  // Both handles must come from this tree; equal ids mean the same element, whichever handle
  // objects were passed.
  if (!first || !second) return support::fail(kInvalidArgument);
  return first->id() == second->id();
}

AccessResult<std::shared_ptr<TreeWalker>> FakeAccessibility::control_view_walker() {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(kAccessibilityScope, FakeCall::control_view_walker)) return support::fail(*code);
  // true selects the control view; raw_view_walker passes false for the raw view.
  return std::shared_ptr<TreeWalker>(std::make_shared<FakeTreeWalker>(tree_, true));
}

AccessResult<std::shared_ptr<TreeWalker>> FakeAccessibility::raw_view_walker() {
  std::lock_guard lock(tree_->mutex);
  if (auto code = tree_->enter(kAccessibilityScope, FakeCall::raw_view_walker)) return support::fail(*code);
  return std::shared_ptr<TreeWalker>(std::make_shared<FakeTreeWalker>(tree_, false));
}

std::uint32_t FakeAccessibility::own_process_id() const {
  std::lock_guard lock(tree_->mutex);
  return tree_->own_process_id;
}

}  // namespace tallowby::platform::fake
