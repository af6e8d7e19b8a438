// Other applications' user interface read through AT-SPI (libatspi): elements wrap owned
// AtspiAccessible references, text ranges are (owner, start, end) character offsets.
#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/atspi_states.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/main_context_call.h"
#include "support/text.h"

namespace tallowby::platform::linux_os {

struct AtspiSession {
  std::uint32_t own_pid = 0;
  // The accessibility bus found when the facility was made, which libatspi is pointed at.
  std::optional<std::string> bus_address;
};

namespace {

using Clock = std::chrono::steady_clock;
// Elements outlive the calls that made them; their last reference goes where libatspi runs.
using AccessiblePtr = std::unique_ptr<AtspiAccessible, MainContextUnref>;
using StateSetPtr = GObjectPtr<AtspiStateSet>;
using SessionRef = std::shared_ptr<const AtspiSession>;

// How long one call that walks the tree may take in all: libatspi bounds each D-Bus call
// (800 ms), not a walk over an application that answers slowly or hangs.
constexpr auto kWalkDeadline = std::chrono::seconds(5);
// The most descendants find_all_descendants collects: more than any caller visits.
constexpr std::size_t kMaxDescendants = 4000;
// The most elements the focus search looks at in the active window.
constexpr int kMaxFocusSearch = 10000;
// The most parents a climb from a descendant to a text's direct child passes.
constexpr int kMaxClimb = 256;
// The most characters of a text element read as its name when it has none: enough that a text
// too long to be used still reads as too long.
constexpr gint kMaxTextAsName = 1 << 16;
// How often unknown extents are read before they count as none, and the pause between reads.
constexpr int kExtentsReads = 3;
constexpr auto kExtentsPause = std::chrono::milliseconds(60);
// The most items of a container that manages its descendants the focus search and the walk over
// descendants enter: the focused one, and the text around it, are among the few it shows (a
// document's visible paragraphs), not its many others (a spreadsheet's million cells, each
// asked for on its own).
constexpr gint kMaxManagedChildren = 200;
// How many sandbox launchers may stand between the program and a WebKit helper process.
constexpr int kMaxProcessDepth = 8;
// The character that stands for an embedded child object in its parent's text.
constexpr char32_t kEmbeddedObject = 0xFFFC;
// The pause between searches of the desktop while a focus is waited for (focus_wait).
constexpr auto kFocusSearchPause = std::chrono::milliseconds(50);

class Deadline {
 public:
  Deadline() : end_(Clock::now() + kWalkDeadline) {}
  bool passed() const { return Clock::now() >= end_; }

 private:
  Clock::time_point end_;
};

// The most time one slice of a long walk keeps the main loop: the rest of the walk waits for the
// next slice, so the program's own windows go on answering meanwhile.
constexpr auto kSliceBudget = std::chrono::milliseconds(8);

class SliceBudget {
 public:
  SliceBudget() : end_(Clock::now() + kSliceBudget) {}
  bool spent() const { return Clock::now() >= end_; }

 private:
  Clock::time_point end_;
};

// Runs `slice` on the main context again and again until it answers that the walk is done; the
// walk's state lives with the caller between slices.
template <class Slice>
void walk_in_slices(Slice&& slice) {
  while (!on_main_context([&] { return slice(SliceBudget()); })) {
  }
}

// A GError out-parameter that frees what it receives.
class CallError {
 public:
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  bool failed() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

AccessiblePtr share(AtspiAccessible* accessible) {
  return AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
}

std::string owned_text(gchar* raw) {
  GCharPtr owned(raw);
  return owned ? support::to_valid_utf8(owned.get()) : std::string();
}

bool has_state(AtspiStateSet* states, AtspiStateType state) {
  return atspi_state_set_contains(states, state) != FALSE;
}

// Whether the element's application has left the bus or the element is no longer in its tree.
bool is_gone(AtspiAccessible* accessible) {
  if (accessible->parent.app == nullptr || accessible->parent.app->bus == nullptr) return true;
  StateSetPtr states(atspi_accessible_get_state_set(accessible));
  return states == nullptr || has_state(states.get(), ATSPI_STATE_DEFUNCT);
}

FailureCode failure_of(AtspiAccessible* accessible) { return is_gone(accessible) ? kElementNotAvailable : kCallFailed; }

// libatspi answers a call on an element whose application has gone with a default (an empty
// text, -1, no parent) and no error: such an answer counts only once the element is known alive.
AccessStatus check_call(AtspiAccessible* accessible, const CallError& error, bool looks_empty) {
  if (error.failed()) return support::fail(failure_of(accessible));
  if (looks_empty && is_gone(accessible)) return support::fail(kElementNotAvailable);
  return support::ok();
}

bool same_accessible(AtspiAccessible* a, AtspiAccessible* b) {
  if (a == b) return true;
  const AtspiApplication* app_a = a->parent.app;
  const AtspiApplication* app_b = b->parent.app;
  if (app_a == nullptr || app_b == nullptr) return false;
  return g_strcmp0(app_a->bus_name, app_b->bus_name) == 0 && g_strcmp0(a->parent.path, b->parent.path) == 0;
}

// The element's states; a gone element reports itself defunct.
AccessResult<StateSetPtr> states_of(AtspiAccessible* accessible) {
  StateSetPtr states(atspi_accessible_get_state_set(accessible));
  if (states == nullptr || has_state(states.get(), ATSPI_STATE_DEFUNCT)) return support::fail(kElementNotAvailable);
  return states;
}

AccessResult<bool> has_state_now(AtspiAccessible* accessible, AtspiStateType state) {
  auto states = states_of(accessible);
  if (!states) return support::fail(states.error());
  return has_state(states->get(), state);
}

AccessResult<AtspiRole> role_of(AtspiAccessible* accessible) {
  CallError error;
  const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  if (error.failed()) return support::fail(failure_of(accessible));
  return role;
}

AccessResult<gint> child_count(AtspiAccessible* accessible) {
  CallError error;
  const gint count = atspi_accessible_get_child_count(accessible, error.out());
  if (auto checked = check_call(accessible, error, count < 0); !checked) return support::fail(checked.error());
  if (count < 0) return support::fail(kCallFailed);
  return count;
}

// Null when the child went away in the meantime.
AccessiblePtr child_at(AtspiAccessible* accessible, gint index) {
  CallError error;
  return AccessiblePtr(atspi_accessible_get_child_at_index(accessible, index, error.out()));
}

std::string attribute(GHashTable* attributes, const char* key) {
  const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, key));
  return value != nullptr ? support::to_valid_utf8(value) : std::string();
}

AccessResult<GHashTablePtr> attributes_of(AtspiAccessible* accessible) {
  CallError error;
  GHashTablePtr attributes(atspi_accessible_get_attributes(accessible, error.out()));
  const bool empty = attributes == nullptr || g_hash_table_size(attributes.get()) == 0;
  if (auto checked = check_call(accessible, error, empty); !checked) return support::fail(checked.error());
  if (attributes == nullptr) attributes.reset(g_hash_table_new(g_str_hash, g_str_equal));
  return attributes;
}

// Layout-only elements, which the control view leaves out.
bool is_layout_only(AtspiRole role) { return role == ATSPI_ROLE_FILLER || role == ATSPI_ROLE_REDUNDANT_OBJECT; }

// The documented mapping of roles onto the control types the core tells apart. A terminal is
// never an editor; any other element the user can focus and type into is an edit.
ControlType control_type_of(AtspiRole role, AtspiStateSet* states) {
  switch (role) {
    case ATSPI_ROLE_TERMINAL:
      return ControlType::custom;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_EDITBAR:
      return ControlType::edit;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
      return ControlType::document;
    case ATSPI_ROLE_SEPARATOR:
      return ControlType::separator;
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_OPTION_PANE:
      return ControlType::pane;
    default:
      break;
  }
  if (has_state(states, ATSPI_STATE_EDITABLE) && has_state(states, ATSPI_STATE_FOCUSABLE)) return ControlType::edit;
  switch (role) {
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
      return ControlType::text;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_BLOCK_QUOTE:
      return ControlType::group;
    default:
      return ControlType::custom;
  }
}

AccessResult<ControlType> control_type_now(AtspiAccessible* accessible) {
  auto role = role_of(accessible);
  if (!role) return support::fail(role.error());
  auto states = states_of(accessible);
  if (!states) return support::fail(states.error());
  return control_type_of(*role, states->get());
}

bool implements_text(AtspiAccessible* accessible) {
  return GObjectPtr<AtspiText>(atspi_accessible_get_text_iface(accessible)) != nullptr;
}

AccessResult<gint> character_count(AtspiAccessible* accessible) {
  CallError error;
  const gint count = atspi_text_get_character_count(ATSPI_TEXT(accessible), error.out());
  if (auto checked = check_call(accessible, error, count <= 0); !checked) return support::fail(checked.error());
  if (count < 0) return support::fail(kCallFailed);
  return count;
}

AccessResult<std::string> text_between(AtspiAccessible* accessible, gint start, gint end) {
  CallError error;
  gchar* raw = atspi_text_get_text(ATSPI_TEXT(accessible), start, end, error.out());
  std::string text = owned_text(raw);
  const bool empty = text.empty() && end > start;
  if (auto checked = check_call(accessible, error, empty); !checked) return support::fail(checked.error());
  return text;
}

AccessResult<gint> caret_offset(AtspiAccessible* accessible) {
  CallError error;
  const gint offset = atspi_text_get_caret_offset(ATSPI_TEXT(accessible), error.out());
  if (auto checked = check_call(accessible, error, offset < 0); !checked) return support::fail(checked.error());
  return offset;
}

// --- raw tree navigation on references; a null reference means there is none ---

AccessResult<AccessiblePtr> raw_parent(AtspiAccessible* accessible) {
  CallError error;
  AccessiblePtr parent(atspi_accessible_get_parent(accessible, error.out()));
  if (auto checked = check_call(accessible, error, parent == nullptr); !checked) return support::fail(checked.error());
  return parent;
}

AccessResult<AccessiblePtr> raw_first_child(AtspiAccessible* accessible) {
  auto count = child_count(accessible);
  if (!count) return support::fail(count.error());
  for (gint index = 0; index < *count; ++index) {
    if (AccessiblePtr child = child_at(accessible, index)) return child;
  }
  return AccessiblePtr();
}

// The index of `child` among `parent`'s children, asked first and searched when the owner does
// not know it (application roots).
AccessResult<gint> index_in_parent(AtspiAccessible* child, AtspiAccessible* parent, gint count) {
  CallError error;
  const gint index = atspi_accessible_get_index_in_parent(child, error.out());
  if (!error.failed() && index >= 0) return index;
  for (gint i = 0; i < count; ++i) {
    AccessiblePtr candidate = child_at(parent, i);
    if (candidate && same_accessible(candidate.get(), child)) return i;
  }
  return support::fail(failure_of(child));
}

AccessResult<AccessiblePtr> raw_next_sibling(AtspiAccessible* accessible) {
  auto parent = raw_parent(accessible);
  if (!parent) return support::fail(parent.error());
  if (*parent == nullptr) return AccessiblePtr();
  auto count = child_count(parent->get());
  if (!count) return support::fail(count.error());
  auto index = index_in_parent(accessible, parent->get(), *count);
  if (!index) return support::fail(index.error());
  for (gint next = *index + 1; next < *count; ++next) {
    if (AccessiblePtr sibling = child_at(parent->get(), next)) return sibling;
  }
  return AccessiblePtr();
}

// --- the control view: layout-only elements are replaced by their children ---

AccessResult<bool> layout_only(AtspiAccessible* accessible) {
  auto role = role_of(accessible);
  if (!role) return support::fail(role.error());
  return is_layout_only(*role);
}

AccessResult<AccessiblePtr> control_first_child(AtspiAccessible* accessible, const Deadline& deadline);

// The first control element among `first` and its following raw siblings, looking inside
// layout-only ones.
AccessResult<AccessiblePtr> control_from(AccessiblePtr first, const Deadline& deadline) {
  AccessiblePtr node = std::move(first);
  while (node) {
    if (deadline.passed()) return support::fail(kCallFailed);
    auto skip = layout_only(node.get());
    if (!skip) return support::fail(skip.error());
    if (!*skip) return node;
    auto inner = control_first_child(node.get(), deadline);
    if (!inner) return inner;
    if (*inner) return inner;
    auto next = raw_next_sibling(node.get());
    if (!next) return next;
    node = std::move(*next);
  }
  return AccessiblePtr();
}

AccessResult<AccessiblePtr> control_first_child(AtspiAccessible* accessible, const Deadline& deadline) {
  auto child = raw_first_child(accessible);
  if (!child) return child;
  return control_from(std::move(*child), deadline);
}

AccessResult<AccessiblePtr> control_next_sibling(AtspiAccessible* accessible, const Deadline& deadline) {
  AccessiblePtr node = share(accessible);
  while (true) {
    auto next = raw_next_sibling(node.get());
    if (!next) return next;
    auto found = control_from(std::move(*next), deadline);
    if (!found || *found) return found;
    // Past the last child of a layout-only parent: its own next siblings follow.
    auto parent = raw_parent(node.get());
    if (!parent) return parent;
    if (*parent == nullptr) return AccessiblePtr();
    auto skip = layout_only(parent->get());
    if (!skip) return support::fail(skip.error());
    if (!*skip) return AccessiblePtr();
    node = std::move(*parent);
  }
}

AccessResult<AccessiblePtr> control_parent(AtspiAccessible* accessible, const Deadline& deadline) {
  auto parent = raw_parent(accessible);
  while (parent && *parent) {
    if (deadline.passed()) return support::fail(kCallFailed);
    auto skip = layout_only(parent->get());
    if (!skip) return support::fail(skip.error());
    if (!*skip) return parent;
    parent = raw_parent(parent->get());
  }
  return parent;
}

// --- processes ---

std::string read_first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::uint32_t parent_process(std::uint32_t pid) {
  // The command name sits in parentheses and may itself hold spaces and parentheses.
  const std::string stat = read_first_line("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  std::uint32_t parent = 0;
  const std::string_view fields = std::string_view(stat).substr(close + 4);  // past ") S "
  for (char c : fields) {
    if (c < '0' || c > '9') break;
    parent = parent * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return parent;
}

std::string process_name(std::uint32_t pid) { return read_first_line("/proc/" + std::to_string(pid) + "/comm"); }

// WebKit's processes (web content, network, GPU; their names cut to 15 characters) and the bus
// proxy it puts between a sandboxed web process and the session.
bool is_web_helper(std::string_view name) { return name.starts_with("WebKit") || name == "xdg-dbus-proxy"; }

// What WebKit's sandbox runs its helpers under.
constexpr std::string_view kSandboxLauncher = "bwrap";

// --- handles ---

class AtspiElement;
using AtspiElementRef = std::shared_ptr<AtspiElement>;

AtspiElementRef wrap(const SessionRef& session, AccessiblePtr accessible);

const AtspiElement* as_atspi(const Element& element);

class AtspiElement final : public Element {
 public:
  AtspiElement(SessionRef session, AccessiblePtr accessible)
      : session_(std::move(session)), accessible_(std::move(accessible)) {}

  AtspiAccessible* raw() const { return accessible_.get(); }
  const SessionRef& session() const { return session_; }
  // Another handle on the same element, for the patterns and ranges to keep.
  AtspiElementRef copy() const { return wrap(session_, share(raw())); }

  AccessResult<std::uint32_t> process_id() const override;
  AccessResult<ControlType> control_type() const override {
    return on_main_context([this] { return control_type_now(raw()); });
  }
  AccessResult<std::string> name() const override;
  AccessResult<std::string> class_name() const override;
  AccessResult<std::string> automation_id() const override;
  AccessResult<bool> is_enabled() const override;
  AccessResult<bool> is_keyboard_focusable() const override {
    return on_main_context([this] { return has_state_now(raw(), ATSPI_STATE_FOCUSABLE); });
  }
  AccessResult<bool> has_keyboard_focus() const override {
    return on_main_context([this] { return has_state_now(raw(), ATSPI_STATE_FOCUSED); });
  }
  AccessResult<bool> is_password() const override;
  AccessResult<bool> is_offscreen() const override;
  AccessResult<ScreenRect> bounding_rectangle() const override;
  AccessResult<std::shared_ptr<ValuePattern>> value_pattern() const override;
  AccessResult<std::shared_ptr<TextPattern>> text_pattern() const override;
  AccessResult<std::shared_ptr<CaretTextPattern>> caret_text_pattern() const override;
  AccessResult<std::shared_ptr<ElementArray>> find_all_descendants() const override;

 private:
  bool has_text() const { return implements_text(raw()); }

  SessionRef session_;
  AccessiblePtr accessible_;
};

class AtspiElementArray final : public ElementArray {
 public:
  explicit AtspiElementArray(std::vector<ElementRef> elements) : elements_(std::move(elements)) {}
  AccessResult<std::int32_t> length() const override { return static_cast<std::int32_t>(elements_.size()); }
  AccessResult<ElementRef> element(std::int32_t index) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) return support::fail(kInvalidArgument);
    return elements_[static_cast<std::size_t>(index)];
  }

 private:
  std::vector<ElementRef> elements_;
};

class AtspiTextRange final : public TextRange {
 public:
  AtspiTextRange(AtspiElementRef owner, gint start, gint end) : owner_(std::move(owner)), start_(start), end_(end) {}

  AccessResult<TextRangeRef> clone() const override { return TextRangeRef(std::make_shared<AtspiTextRange>(*this)); }
  AccessResult<std::int32_t> compare_endpoints(TextEndpoint endpoint, const TextRange& other,
                                               TextEndpoint other_endpoint) const override;
  AccessResult<std::int32_t> move_endpoint_by_characters(TextEndpoint endpoint, std::int32_t count) override;
  AccessStatus move_endpoint_by_range(TextEndpoint endpoint, const TextRange& other,
                                      TextEndpoint other_endpoint) override;
  AccessResult<std::string> text(std::size_t max_characters) const override;
  AccessResult<ElementRef> enclosing_element() const override { return ElementRef(owner_); }

 private:
  // The other range when it is a range of the same text.
  const AtspiTextRange* same_text(const TextRange& other) const;
  gint endpoint(TextEndpoint which) const { return which == TextEndpoint::start ? start_ : end_; }
  // Puts an endpoint at `offset`, dragging the other one along when it would pass it.
  void place(TextEndpoint which, gint offset);
  // Keeps both endpoints inside the text as it is now.
  AccessResult<gint> clamp_to_text();

  AtspiElementRef owner_;
  gint start_;
  gint end_;
};

class AtspiTextRangeArray final : public TextRangeArray {
 public:
  explicit AtspiTextRangeArray(std::vector<TextRangeRef> ranges) : ranges_(std::move(ranges)) {}
  AccessResult<std::int32_t> length() const override { return static_cast<std::int32_t>(ranges_.size()); }
  AccessResult<TextRangeRef> range(std::int32_t index) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= ranges_.size()) return support::fail(kInvalidArgument);
    return ranges_[static_cast<std::size_t>(index)];
  }

 private:
  std::vector<TextRangeRef> ranges_;
};

class AtspiValuePattern final : public ValuePattern {
 public:
  explicit AtspiValuePattern(AtspiElementRef element) : element_(std::move(element)) {}
  AccessResult<bool> is_read_only() const override;

 private:
  AtspiElementRef element_;
};

class AtspiTextPattern final : public TextPattern {
 public:
  explicit AtspiTextPattern(AtspiElementRef element) : element_(std::move(element)) {}
  AccessResult<std::shared_ptr<TextRangeArray>> selection() const override;
  AccessResult<TextRangeRef> document_range() const override;
  AccessResult<TextRangeRef> range_from_child(const Element& child) const override;

 private:
  AtspiElementRef element_;
};

class AtspiCaretTextPattern final : public CaretTextPattern {
 public:
  explicit AtspiCaretTextPattern(AtspiElementRef element) : element_(std::move(element)) {}
  AccessResult<CaretRange> caret_range() const override;
  AccessResult<std::shared_ptr<TextPattern>> text_pattern() const override {
    return std::shared_ptr<TextPattern>(std::make_shared<AtspiTextPattern>(element_));
  }

 private:
  AtspiElementRef element_;
};

AtspiElementRef wrap(const SessionRef& session, AccessiblePtr accessible) {
  return std::make_shared<AtspiElement>(session, std::move(accessible));
}

const AtspiElement* as_atspi(const Element& element) { return dynamic_cast<const AtspiElement*>(&element); }

AccessResult<ElementRef> element_or_none(const SessionRef& session, AccessResult<AccessiblePtr> found) {
  if (!found) return support::fail(found.error());
  if (*found == nullptr) return ElementRef();
  return ElementRef(wrap(session, std::move(*found)));
}

// --- element properties ---

AccessResult<std::uint32_t> AtspiElement::process_id() const {
  return on_main_context([&]() -> AccessResult<std::uint32_t> {
    CallError error;
    const guint pid = atspi_accessible_get_process_id(raw(), error.out());
    if (error.failed() || pid == 0) return support::fail(failure_of(raw()));
    return is_own_program_process(pid, session_->own_pid) ? session_->own_pid : pid;
  });
}

AccessResult<std::string> AtspiElement::name() const {
  return on_main_context([&]() -> AccessResult<std::string> {
    CallError error;
    std::string name = owned_text(atspi_accessible_get_name(raw(), error.out()));
    if (auto checked = check_call(raw(), error, name.empty()); !checked) return support::fail(checked.error());
    if (!name.empty() || !has_text()) return name;
    // Web text elements carry their text as content, not as a name.
    auto type = control_type();
    if (!type || *type != ControlType::text) return name;
    auto count = character_count(raw());
    if (!count) return support::fail(count.error());
    auto content = text_between(raw(), 0, std::min(*count, kMaxTextAsName));
    if (!content) return content;
    std::string plain;
    for (std::size_t pos = 0; pos < content->size();) {
      const char32_t c = support::next_scalar(*content, pos);
      if (c != kEmbeddedObject) support::append_utf8(plain, c);
    }
    return plain;
  });
}

// The web's class attribute where there is one, else the toolkit that draws the element.
AccessResult<std::string> AtspiElement::class_name() const {
  return on_main_context([&]() -> AccessResult<std::string> {
    auto attributes = attributes_of(raw());
    if (!attributes) return support::fail(attributes.error());
    std::string name = attribute(attributes->get(), "class");
    if (!name.empty()) return name;
    CallError error;
    name = owned_text(atspi_accessible_get_toolkit_name(raw(), error.out()));
    if (auto checked = check_call(raw(), error, name.empty()); !checked) return support::fail(checked.error());
    return name;
  });
}

// The accessible id the application gave the element, else the web's id attribute.
AccessResult<std::string> AtspiElement::automation_id() const {
  return on_main_context([&]() -> AccessResult<std::string> {
    CallError error;
    std::string id = owned_text(atspi_accessible_get_accessible_id(raw(), error.out()));
    if (!id.empty()) return id;
    if (error.failed() && is_gone(raw())) return support::fail(kElementNotAvailable);
    auto attributes = attributes_of(raw());
    if (!attributes) return support::fail(attributes.error());
    return attribute(attributes->get(), "id");
  });
}

AccessResult<bool> AtspiElement::is_password() const {
  return on_main_context([&]() -> AccessResult<bool> {
    auto role = role_of(raw());
    if (!role) return support::fail(role.error());
    // The role outlives the element in libatspi's cache.
    if (is_gone(raw())) return support::fail(kElementNotAvailable);
    return *role == ATSPI_ROLE_PASSWORD_TEXT;
  });
}

AccessResult<bool> AtspiElement::is_enabled() const {
  return on_main_context([&]() -> AccessResult<bool> {
    auto states = states_of(raw());
    if (!states) return support::fail(states.error());
    return reads_as_enabled(states->get());
  });
}

AccessResult<bool> AtspiElement::is_offscreen() const {
  return on_main_context([&]() -> AccessResult<bool> {
    auto states = states_of(raw());
    if (!states) return support::fail(states.error());
    return reads_as_offscreen(states->get());
  });
}

AccessResult<ScreenRect> AtspiElement::bounding_rectangle() const {
  // An element without extents reports them all as -1; so does a browser's field before its page
  // has been laid out for assistive technology, which has them on a later read.
  auto read_extents = [this]() -> AccessResult<std::optional<ScreenRect>> {
    if (GObjectPtr<AtspiComponent>(atspi_accessible_get_component_iface(raw())) == nullptr) return support::fail(kNoObject);
    CallError error;
    GFreePtr<AtspiRect> rect(atspi_component_get_extents(ATSPI_COMPONENT(raw()), ATSPI_COORD_TYPE_SCREEN, error.out()));
    const bool empty = rect == nullptr || (rect->x == -1 && rect->y == -1 && rect->width == -1 && rect->height == -1);
    if (auto checked = check_call(raw(), error, empty); !checked) return support::fail(checked.error());
    if (rect == nullptr) return support::fail(kCallFailed);
    if (empty) return std::optional<ScreenRect>();
    return std::optional<ScreenRect>(ScreenRect{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height});
  };
  auto extents = on_main_context(read_extents);
  for (int read = 1; read < kExtentsReads && extents && !*extents; ++read) {
    std::this_thread::sleep_for(kExtentsPause);
    extents = on_main_context(read_extents);
  }
  if (!extents) return support::fail(extents.error());
  // Still none after the last read: the extents as reported.
  return extents->value_or(ScreenRect{-1, -1, -2, -2});
}

// Elements that hold text hold a value; whether the user may change it is their editable state.
AccessResult<std::shared_ptr<ValuePattern>> AtspiElement::value_pattern() const {
  return on_main_context([&]() -> AccessResult<std::shared_ptr<ValuePattern>> {
    if (!has_text() && GObjectPtr<AtspiEditableText>(atspi_accessible_get_editable_text_iface(raw())) == nullptr) return support::fail(kNoObject);
    return std::shared_ptr<ValuePattern>(std::make_shared<AtspiValuePattern>(copy()));
  });
}

AccessResult<bool> AtspiValuePattern::is_read_only() const {
  return on_main_context([&]() -> AccessResult<bool> {
    auto editable = has_state_now(element_->raw(), ATSPI_STATE_EDITABLE);
    if (!editable) return editable;
    return !*editable;
  });
}

AccessResult<std::shared_ptr<TextPattern>> AtspiElement::text_pattern() const {
  return on_main_context([&]() -> AccessResult<std::shared_ptr<TextPattern>> {
    if (!has_text()) return support::fail(kNoObject);
    return std::shared_ptr<TextPattern>(std::make_shared<AtspiTextPattern>(copy()));
  });
}

AccessResult<std::shared_ptr<CaretTextPattern>> AtspiElement::caret_text_pattern() const {
  return on_main_context([&]() -> AccessResult<std::shared_ptr<CaretTextPattern>> {
    if (!has_text()) return support::fail(kNoObject);
    return std::shared_ptr<CaretTextPattern>(std::make_shared<AtspiCaretTextPattern>(copy()));
  });
}

namespace {
// How many of a node's `count` children a walk enters: all, unless it manages its descendants
// and has more than the few it shows. Its states are asked for only then.
gint managed_bound(AtspiAccessible* node, gint count) {
  if (count <= kMaxManagedChildren) return count;
  StateSetPtr states(atspi_accessible_get_state_set(node));
  const bool manages = states != nullptr && has_state(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS);
  return manages ? kMaxManagedChildren : count;
}
}  // namespace

// Depth first, in document order, up to kMaxDescendants; a child that goes away during the walk
// is left out. Walked in slices, so a large document does not hold the main loop.
AccessResult<std::shared_ptr<ElementArray>> AtspiElement::find_all_descendants() const {
  struct Level {
    AccessiblePtr node;
    gint count;
    gint next;
  };
  auto count = on_main_context([&]() -> AccessResult<gint> {
    auto children = child_count(raw());
    if (!children) return children;
    return managed_bound(raw(), *children);
  });
  if (!count) return support::fail(count.error());
  const Deadline deadline;
  bool timed_out = false;
  std::vector<ElementRef> found;
  std::vector<Level> stack;
  stack.push_back({on_main_context([&] { return share(raw()); }), *count, 0});
  walk_in_slices([&](const SliceBudget& budget) {
    while (!stack.empty() && found.size() < kMaxDescendants) {
      if (deadline.passed()) {
        timed_out = true;
        return true;
      }
      if (budget.spent()) return false;
      Level& top = stack.back();
      if (top.next >= top.count) {
        stack.pop_back();
        continue;
      }
      AccessiblePtr child = child_at(top.node.get(), top.next++);
      if (!child) continue;
      auto grandchildren = child_count(child.get());
      const gint entered = grandchildren ? managed_bound(child.get(), *grandchildren) : 0;
      found.push_back(wrap(session_, share(child.get())));
      stack.push_back({std::move(child), entered, 0});
    }
    return true;
  });
  if (timed_out) return support::fail(kCallFailed);
  return std::shared_ptr<ElementArray>(std::make_shared<AtspiElementArray>(std::move(found)));
}

// --- text ---

AccessResult<std::shared_ptr<TextRangeArray>> AtspiTextPattern::selection() const {
  return on_main_context([&]() -> AccessResult<std::shared_ptr<TextRangeArray>> {
    AtspiAccessible* accessible = element_->raw();
    CallError error;
    const gint count = atspi_text_get_n_selections(ATSPI_TEXT(accessible), error.out());
    if (auto checked = check_call(accessible, error, count < 0); !checked) return support::fail(checked.error());
    std::vector<TextRangeRef> ranges;
    if (count <= 0) {
      // Nothing selected: the caret alone, where there is one.
      auto caret = caret_offset(accessible);
      if (!caret) return support::fail(caret.error());
      if (*caret >= 0) ranges.push_back(std::make_shared<AtspiTextRange>(element_, *caret, *caret));
    }
    for (gint index = 0; index < count; ++index) {
      CallError range_error;
      GFreePtr<AtspiRange> range(atspi_text_get_selection(ATSPI_TEXT(accessible), index, range_error.out()));
      if (range_error.failed() || range == nullptr) return support::fail(failure_of(accessible));
      const auto [start, end] = std::minmax(range->start_offset, range->end_offset);
      ranges.push_back(std::make_shared<AtspiTextRange>(element_, std::max(start, 0), std::max(end, 0)));
    }
    return std::shared_ptr<TextRangeArray>(std::make_shared<AtspiTextRangeArray>(std::move(ranges)));
  });
}

AccessResult<TextRangeRef> AtspiTextPattern::document_range() const {
  return on_main_context([&]() -> AccessResult<TextRangeRef> {
    auto count = character_count(element_->raw());
    if (!count) return support::fail(count.error());
    return TextRangeRef(std::make_shared<AtspiTextRange>(element_, 0, *count));
  });
}

// The offset of the embedded-object character that stands for the `index`th child.
AccessResult<gint> embedded_object_offset(AtspiAccessible* accessible, gint index) {
  auto count = character_count(accessible);
  if (!count) return support::fail(count.error());
  auto text = text_between(accessible, 0, *count);
  if (!text) return support::fail(text.error());
  gint offset = 0;
  gint seen = 0;
  for (std::size_t pos = 0; pos < text->size(); ++offset) {
    if (support::next_scalar(*text, pos) == kEmbeddedObject && seen++ == index) return offset;
  }
  return support::fail(kInvalidArgument);
}

AccessResult<TextRangeRef> AtspiTextPattern::range_from_child(const Element& child) const {
  return on_main_context([&]() -> AccessResult<TextRangeRef> {
    const AtspiElement* descendant = as_atspi(child);
    if (descendant == nullptr) return support::fail(kInvalidArgument);
    AtspiAccessible* owner = element_->raw();
    if (same_accessible(descendant->raw(), owner)) return support::fail(kInvalidArgument);
    // Climb to the child of the owner that contains the descendant.
    AccessiblePtr direct = share(descendant->raw());
    for (int climbed = 0;; ++climbed) {
      auto parent = raw_parent(direct.get());
      if (!parent) return support::fail(parent.error());
      if (*parent == nullptr || climbed == kMaxClimb) return support::fail(kInvalidArgument);
      if (same_accessible(parent->get(), owner)) break;
      direct = std::move(*parent);
    }
    if (GObjectPtr<AtspiHyperlink> link{atspi_accessible_get_hyperlink(direct.get())}) {
      CallError start_error;
      CallError end_error;
      const gint start = atspi_hyperlink_get_start_index(link.get(), start_error.out());
      const gint end = atspi_hyperlink_get_end_index(link.get(), end_error.out());
      if (!start_error.failed() && !end_error.failed() && start >= 0 && end > start) {
        return TextRangeRef(std::make_shared<AtspiTextRange>(element_, start, end));
      }
    }
    auto count = child_count(owner);
    if (!count) return support::fail(count.error());
    auto index = index_in_parent(direct.get(), owner, *count);
    if (!index) return support::fail(index.error());
    auto offset = embedded_object_offset(owner, *index);
    if (!offset) return support::fail(offset.error());
    return TextRangeRef(std::make_shared<AtspiTextRange>(element_, *offset, *offset + 1));
  });
}

AccessResult<CaretRange> AtspiCaretTextPattern::caret_range() const {
  return on_main_context([&]() -> AccessResult<CaretRange> {
    AtspiAccessible* accessible = element_->raw();
    auto offset = caret_offset(accessible);
    if (!offset) return support::fail(offset.error());
    if (*offset < 0) return support::fail(kNoObject);
    auto focused = has_state_now(accessible, ATSPI_STATE_FOCUSED);
    if (!focused) return support::fail(focused.error());
    return CaretRange{*focused, std::make_shared<AtspiTextRange>(element_, *offset, *offset)};
  });
}

const AtspiTextRange* AtspiTextRange::same_text(const TextRange& other) const {
  const auto* range = dynamic_cast<const AtspiTextRange*>(&other);
  if (range == nullptr || !same_accessible(range->owner_->raw(), owner_->raw())) return nullptr;
  return range;
}

void AtspiTextRange::place(TextEndpoint which, gint offset) {
  if (which == TextEndpoint::start) {
    start_ = offset;
    end_ = std::max(end_, offset);
  } else {
    end_ = offset;
    start_ = std::min(start_, offset);
  }
}

AccessResult<gint> AtspiTextRange::clamp_to_text() {
  auto count = character_count(owner_->raw());
  if (!count) return support::fail(count.error());
  start_ = std::clamp(start_, 0, *count);
  end_ = std::clamp(end_, start_, *count);
  return *count;
}

AccessResult<std::int32_t> AtspiTextRange::compare_endpoints(TextEndpoint which, const TextRange& other,
                                                             TextEndpoint other_endpoint) const {
  const AtspiTextRange* range = on_main_context([&] { return same_text(other); });
  if (range == nullptr) return support::fail(kInvalidArgument);
  const gint mine = endpoint(which);
  const gint theirs = range->endpoint(other_endpoint);
  return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}

AccessResult<std::int32_t> AtspiTextRange::move_endpoint_by_characters(TextEndpoint which, std::int32_t count) {
  return on_main_context([&]() -> AccessResult<std::int32_t> {
    auto length = clamp_to_text();
    if (!length) return support::fail(length.error());
    const gint from = endpoint(which);
    const auto target = std::clamp<std::int64_t>(std::int64_t{from} + count, 0, *length);
    place(which, static_cast<gint>(target));
    return static_cast<std::int32_t>(target - from);
  });
}

AccessStatus AtspiTextRange::move_endpoint_by_range(TextEndpoint which, const TextRange& other,
                                                    TextEndpoint other_endpoint) {
  return on_main_context([&]() -> AccessStatus {
    const AtspiTextRange* range = same_text(other);
    if (range == nullptr) return support::fail(kInvalidArgument);
    const gint target = range->endpoint(other_endpoint);
    auto length = clamp_to_text();
    if (!length) return support::fail(length.error());
    place(which, std::clamp(target, 0, *length));
    return support::ok();
  });
}

AccessResult<std::string> AtspiTextRange::text(std::size_t max_characters) const {
  return on_main_context([&]() -> AccessResult<std::string> {
    AtspiTextRange bounded = *this;
    auto length = bounded.clamp_to_text();
    if (!length) return support::fail(length.error());
    const auto wanted = std::min<std::size_t>(max_characters, static_cast<std::size_t>(bounded.end_ - bounded.start_));
    if (wanted == 0) return std::string();
    auto text = text_between(owner_->raw(), bounded.start_, bounded.start_ + static_cast<gint>(wanted));
    if (!text) return text;
    return std::string(support::take_scalars(*text, wanted));
  });
}

// --- walkers ---

// The raw view, or the control view, which looks through layout-only elements.
class AtspiTreeWalker final : public TreeWalker {
 public:
  AtspiTreeWalker(SessionRef session, bool control_view) : session_(std::move(session)), control_view_(control_view) {}

  AccessResult<ElementRef> parent(const Element& element) const override {
    const AtspiElement* node = as_atspi(element);
    if (node == nullptr) return support::fail(kInvalidArgument);
    auto found = on_main_context([&] {
      return element_or_none(session_, control_view_ ? control_parent(node->raw(), Deadline()) : raw_parent(node->raw()));
    });
    if (found && *found == nullptr) return support::fail(kNoObject);
    return found;
  }
  AccessResult<ElementRef> first_child(const Element& element) const override {
    const AtspiElement* node = as_atspi(element);
    if (node == nullptr) return support::fail(kInvalidArgument);
    return on_main_context([&] {
      return element_or_none(session_,
                             control_view_ ? control_first_child(node->raw(), Deadline()) : raw_first_child(node->raw()));
    });
  }
  AccessResult<ElementRef> next_sibling(const Element& element) const override {
    const AtspiElement* node = as_atspi(element);
    if (node == nullptr) return support::fail(kInvalidArgument);
    return on_main_context([&] {
      return element_or_none(session_,
                             control_view_ ? control_next_sibling(node->raw(), Deadline()) : raw_next_sibling(node->raw()));
    });
  }

 private:
  SessionRef session_;
  bool control_view_;
};

// --- focus ---

// The focused element inside `window`: every focused element is a candidate, and choose_focused
// picks the one the user types in. Of a container that manages its descendants only the first
// items are entered (the focused paragraph of a document sits there); menus are never entered,
// their many items cannot hold the focus of an editing window. The search runs in slices between
// which the main loop runs.
class FocusSearch {
 public:
  // On the main context.
  explicit FocusSearch(AtspiAccessible* window) {
    // An editor shown as a window of its own is itself the window.
    if (StateSetPtr own(atspi_accessible_get_state_set(window)); own != nullptr && has_state(own.get(), ATSPI_STATE_FOCUSED) &&
        has_state(own.get(), ATSPI_STATE_EDITABLE) && implements_text(window)) {
      consider(window, own.get(), 0);
    }
    push_children(window, G_MAXINT, 1);
  }

  // One slice on the main context; true once the search is over.
  bool step(const Deadline& deadline, const SliceBudget& budget) {
    while (!pending_.empty() && visited_ < kMaxFocusSearch) {
      if (deadline.passed()) {
        timed_out_ = true;
        return true;
      }
      if (budget.spent()) return false;
      ++visited_;
      auto [node, depth] = std::move(pending_.back());
      pending_.pop_back();
      StateSetPtr states(atspi_accessible_get_state_set(node.get()));
      if (states == nullptr) continue;
      const bool manages = has_state(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS);
      if (has_state(states.get(), ATSPI_STATE_FOCUSED)) consider(node.get(), states.get(), depth);
      const AtspiRole role = atspi_accessible_get_role(node.get(), nullptr);
      if (role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU) continue;
      push_children(node.get(), manages ? kMaxManagedChildren : G_MAXINT, depth + 1);
    }
    return true;
  }

  AccessResult<AccessiblePtr> result() {
    if (timed_out_) return support::fail(kCallFailed);
    const std::optional<std::size_t> chosen = choose_focused(facts_);
    if (!chosen) return AccessiblePtr();
    return std::move(focused_[*chosen]);
  }

 private:
  void consider(AtspiAccessible* node, AtspiStateSet* states, int depth) {
    FocusedFacts facts{.depth = depth};
    facts.editable_text = has_state(states, ATSPI_STATE_EDITABLE) && implements_text(node);
    if (facts.editable_text) {
      auto caret = caret_offset(node);
      facts.has_caret = caret && *caret >= 0;
    }
    focused_.push_back(share(node));
    facts_.push_back(facts);
  }

  void push_children(AtspiAccessible* node, gint most, int depth) {
    auto count = child_count(node);
    if (!count) return;
    for (gint index = std::min(*count, most) - 1; index >= 0; --index) {
      if (AccessiblePtr child = child_at(node, index)) pending_.emplace_back(std::move(child), depth);
    }
  }

  std::vector<AccessiblePtr> focused_;
  std::vector<FocusedFacts> facts_;
  std::vector<std::pair<AccessiblePtr, int>> pending_;
  int visited_ = 0;
  bool timed_out_ = false;
};

bool application_reports_no_active_window(AtspiAccessible* application) {
  GCharPtr name(atspi_accessible_get_toolkit_name(application, nullptr));
  GCharPtr version(atspi_accessible_get_toolkit_version(application, nullptr));
  return reports_no_active_window(name ? name.get() : "", version ? version.get() : "");
}

struct DesktopWindows {
  std::vector<AccessiblePtr> active;
  // Visible windows of applications whose toolkit never reports one active.
  std::vector<AccessiblePtr> unmarked;
};

// The windows of every application on the desktop that may hold the focus, in order (on the main
// context).
AccessResult<DesktopWindows> focus_windows(const Deadline& deadline) {
  AccessiblePtr desktop(atspi_get_desktop(0));
  if (desktop == nullptr) return support::fail(kCallFailed);
  auto applications = child_count(desktop.get());
  if (!applications) return support::fail(kCallFailed);
  DesktopWindows found;
  for (gint a = 0; a < *applications; ++a) {
    AccessiblePtr application = child_at(desktop.get(), a);
    if (!application) continue;
    auto windows = child_count(application.get());
    if (!windows) continue;
    std::optional<bool> unmarked_toolkit;
    for (gint w = 0; w < *windows; ++w) {
      if (deadline.passed()) return support::fail(kCallFailed);
      AccessiblePtr window = child_at(application.get(), w);
      if (!window) continue;
      StateSetPtr states(atspi_accessible_get_state_set(window.get()));
      if (states == nullptr) continue;
      if (has_state(states.get(), ATSPI_STATE_ACTIVE)) {
        found.active.push_back(std::move(window));
        continue;
      }
      if (!has_state(states.get(), ATSPI_STATE_VISIBLE)) continue;
      if (!unmarked_toolkit) unmarked_toolkit = application_reports_no_active_window(application.get());
      if (*unmarked_toolkit) found.unmarked.push_back(std::move(window));
    }
  }
  return found;
}

struct FocusFound {
  AccessiblePtr focused;
  bool saw_active_window = false;
};

AccessResult<AccessiblePtr> search_window(AccessiblePtr& window, const Deadline& deadline) {
  std::optional<FocusSearch> search;
  call_on_main_context([&] { search.emplace(window.get()); });
  walk_in_slices([&](const SliceBudget& budget) { return search->step(deadline, budget); });
  return on_main_context([&] { return search->result(); });
}

// The focused element in the active windows, each in turn, then in the windows that cannot say
// whether they are active.
AccessResult<FocusFound> find_focused_on_desktop(const Deadline& deadline) {
  auto windows = on_main_context([&] { return focus_windows(deadline); });
  if (!windows) return support::fail(windows.error());
  FocusFound found;
  found.saw_active_window = !windows->active.empty();
  for (auto* list : {&windows->active, &windows->unmarked}) {
    for (AccessiblePtr& window : *list) {
      auto focused = search_window(window, deadline);
      if (!focused) return support::fail(focused.error());
      if (*focused) {
        found.focused = std::move(*focused);
        return found;
      }
    }
  }
  return found;
}

// Browsers build the accessible tree of their pages only while the session says assistive
// technology is running, as a screen reader announces it. (Debian 12's Chromium builds its
// pages' trees only when started with --force-renderer-accessibility: neither this nor
// ScreenReaderEnabled beside it changes that, before it starts or while it runs.) A session
// without the bus is left be.
void announce_assistive_technology() {
  constexpr int kTimeoutMs = 1000;
  CallError error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus == nullptr) return;
  GVariantPtr reply(
      g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, error.out()));
}

// How long the session bus may take to name the accessibility bus: libatspi's own lookup waits
// far longer on a launcher that hangs.
constexpr int kBusLookupTimeoutMs = 1000;
constexpr const char* kBusAddressVariable = "AT_SPI_BUS_ADDRESS";

// libatspi's connection is process-wide and made once: after a failed first connection every
// later call ends the process (it calls g_error), so it is made only once a bus answers.
std::atomic<bool> g_libatspi_connected{false};

// The accessibility bus's address, asked of its launcher on the session bus within the bound.
std::optional<std::string> launcher_bus_address() {
  CallError error;
  GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (session == nullptr) return std::nullopt;
  GVariantPtr reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                kBusLookupTimeoutMs, nullptr, error.out()));
  if (reply == nullptr) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  if (address == nullptr || *address == '\0') return std::nullopt;
  return std::string(address);
}

// Whether a bus listens at `address`: a stale address (the bus restarted, or a session that came
// back) names a socket nobody serves.
bool bus_answers(const std::string& address) {
  CallError error;
  GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (bus == nullptr) return false;
  (void)g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return true;
}

// The live bus's address. With `settle`, libatspi is pointed at it before the program's threads
// start, since its own search takes an address from the root window first, which outlives the
// bus that put it there; otherwise the environment is only read, never changed, while other
// threads read it too.
std::optional<std::string> find_bus_address(AtspiAccessibility::BusVariable variable) {
  std::optional<std::string> address = launcher_bus_address();
  if (!address || !bus_answers(*address)) return std::nullopt;
  if (variable == AtspiAccessibility::BusVariable::settle &&
      g_strcmp0(g_getenv(kBusAddressVariable), address->c_str()) != 0)
    g_setenv(kBusAddressVariable, address->c_str(), TRUE);
  return address;
}

// Connects libatspi to the bus at `address`, which the environment names, on the main context.
bool connect_libatspi() {
  if (g_libatspi_connected) return true;
  if (atspi_get_a11y_bus() == nullptr) return false;
  const int init = atspi_init();
  // 0: connected now; 1: connected before (by an earlier instance of this class).
  if (init != 0 && init != 1) return false;
  g_libatspi_connected = true;
  return true;
}

}  // namespace

bool is_own_program_process(std::uint32_t pid, std::uint32_t own_pid) {
  if (pid == own_pid) return true;
  if (!is_web_helper(process_name(pid))) return false;
  // A helper counts only when the program started it itself, not when it belongs to a browser
  // or another program that runs below this one.
  std::uint32_t ancestor = pid;
  for (int depth = 0; depth < kMaxProcessDepth; ++depth) {
    ancestor = parent_process(ancestor);
    if (ancestor == own_pid) return true;
    if (ancestor <= 1 || process_name(ancestor) != kSandboxLauncher) return false;
  }
  return false;
}

AtspiAccessibility::AtspiAccessibility(BusVariable variable, Windows& windows)
    : session_(std::make_shared<const AtspiSession>(AtspiSession{
          static_cast<std::uint32_t>(getpid()), g_libatspi_connected ? std::nullopt : find_bus_address(variable)})),
      windows_(windows) {
  announce_assistive_technology();
}

bool AtspiAccessibility::connect() {
  if (g_libatspi_connected) return true;
  // Found before libatspi looks for it, off the main loop: the lookup may wait. A bus that came
  // (or came back) after the facility was made is taken only where the environment names it
  // already, as libatspi would otherwise follow a stale address and end the process.
  std::optional<std::string> address = session_->bus_address;
  if (!address || !bus_answers(*address)) address = launcher_bus_address();
  if (!address || !bus_answers(*address)) return false;
  if (g_strcmp0(g_getenv(kBusAddressVariable), address->c_str()) != 0) return false;
  return on_main_context([] { return connect_libatspi(); });
}

AtspiAccessibility::~AtspiAccessibility() = default;

AccessResult<ElementRef> AtspiAccessibility::focused_element() {
  if (!connect()) return support::fail(kCallFailed);
  const auto started = Clock::now();
  auto found = find_focused_on_desktop(Deadline());
  if (found && found->focused == nullptr) {
    const auto wait = focus_wait(found->saw_active_window, foreground_is_accessible());
    while (found && found->focused == nullptr && Clock::now() - started < wait) {
      std::this_thread::sleep_for(kFocusSearchPause);
      found = find_focused_on_desktop(Deadline());
    }
  }
  if (!found) return support::fail(found.error());
  if (found->focused == nullptr) return support::fail(kNoObject);
  return ElementRef(wrap(session_, std::move(found->focused)));
}

std::optional<bool> AtspiAccessibility::foreground_is_accessible() {
  const std::optional<WindowHandle> window = windows_.foreground_window();
  if (!window) return std::nullopt;
  const std::uint32_t process = windows_.window_process_id(*window);
  if (process == 0) return std::nullopt;
  return on_main_context([&]() -> std::optional<bool> {
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (desktop == nullptr) return std::nullopt;
    auto applications = child_count(desktop.get());
    if (!applications) return std::nullopt;
    for (gint a = 0; a < *applications; ++a) {
      AccessiblePtr application = child_at(desktop.get(), a);
      if (!application) continue;
      CallError error;
      const guint pid = atspi_accessible_get_process_id(application.get(), error.out());
      if (!error.failed() && pid == process) return true;
    }
    return false;
  });
}

AccessResult<bool> AtspiAccessibility::compare_elements(const Element& a, const Element& b) {
  const AtspiElement* first = as_atspi(a);
  const AtspiElement* second = as_atspi(b);
  if (first == nullptr || second == nullptr) return support::fail(kInvalidArgument);
  return on_main_context([&] { return same_accessible(first->raw(), second->raw()); });
}

AccessResult<std::shared_ptr<TreeWalker>> AtspiAccessibility::control_view_walker() {
  return std::shared_ptr<TreeWalker>(std::make_shared<AtspiTreeWalker>(session_, true));
}

AccessResult<std::shared_ptr<TreeWalker>> AtspiAccessibility::raw_view_walker() {
  return std::shared_ptr<TreeWalker>(std::make_shared<AtspiTreeWalker>(session_, false));
}

std::uint32_t AtspiAccessibility::own_process_id() const { return session_->own_pid; }

}  // namespace tallowby::platform::linux_os
