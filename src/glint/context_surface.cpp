// The visible-context reader.
#include "glint/context_surface.h"

#include <algorithm>
#include <vector>

#include "glint/editor_surface.h"
#include "glint/outlook_context.h"
#include "glint/uia_call.h"
#include "library/clips/captured_context.h"
#include "support/diagnostics.h"
#include "restricted_data/classifier.h"
#include "support/text.h"

namespace tallowby::glint {

using platform::ControlType;
using platform::ElementRef;
using support::Json;

namespace {

// choose_surface checks at most this many ancestors; after that it answers the nearest pane or
// group it met, or null.
constexpr int kSurfaceClimbLimit = 14;  // parents above the editor
// Only this many of the surface's descendants are read, in the order the descendant list gives
// them; the rest are ignored.
constexpr std::int32_t kDescendantLimit = 1000;
// element_inside_editor climbs at most this many raw-view parents; an element still not placed
// after that counts as outside.
constexpr int kInsideClimbLimit = 32;
// Bytes of one element's trimmed text for it to count.
constexpr std::size_t kElementTextMaxBytes = 20000;
// Outside the reading pane, texts may reach this far below the editor's top edge.
constexpr std::int64_t kBelowTopTolerance = 4;

// Automation ids of the message panes that hold an editor.
constexpr std::string_view kTeamsMessagePaneId = "message-pane-layout-a11y";

// One accepted text with the top-left corner of its bounding rectangle, which join_context uses
// for reading order.
struct Entry {
  std::string text;
  std::int32_t top;
  std::int32_t left;
};

void record_selected(ControlType type, std::string_view kind) {
  support::record_diagnostic("surface_selected", {{"control_type", static_cast<std::int32_t>(type)}, {"kind", std::string(kind)}});
}

// The element that holds the editor and its neighbours, or null for none.
ElementRef choose_surface(UiaSession& session, const ElementRef& editor) {
  // A focused document is its own surface, so no climb happens; an unreadable control type just
  // moves on to the climb.
  auto editor_type = check_uia_call("CurrentControlType", editor->control_type());
  if (editor_type.ok() && *editor_type == ControlType::document) {
    record_selected(*editor_type, "focused_document");
    return editor;
  }
  auto walker = check_uia_call("ControlViewWalker", session.automation.control_view_walker());
  if (!walker) return nullptr;

  ElementRef current = editor;
  ElementRef fallback;
  ControlType fallback_type = ControlType::custom;
  // The first decisive ancestor wins: a message pane, a conversation reading pane or any document
  // ends the climb at once, while a pane or group is only remembered as a fallback.
  for (int climb = 0; climb < kSurfaceClimbLimit; ++climb) {
    auto parent = check_uia_call("GetParentElement", (*walker)->parent(*current));
    // A failed parent read answers null even when a fallback was already found, so the caller then
    // reads the editor itself.
    if (!parent) return nullptr;
    current = *parent;
    auto type = check_uia_call("CurrentControlType", current->control_type());
    auto id = check_uia_call("CurrentAutomationId", current->automation_id());
    // An ancestor whose type cannot be read is skipped but still uses up one of the climbs.
    if (!type) continue;
    if (*type == ControlType::group && id && *id == kTeamsMessagePaneId) {
      record_selected(*type, "teams_pane");
      return current;
    }
    if (*type == ControlType::group && id && *id == kConversationReadingPaneId) {
      record_selected(*type, "outlook_conversation_pane");
      return current;
    }
    if (*type == ControlType::document) {
      record_selected(*type, "ancestor_document");
      return current;
    }
    // Only the first pane or group is kept, so the fallback is the one nearest the editor.
    if (!fallback && (*type == ControlType::pane || *type == ControlType::group)) {
      fallback = current;
      fallback_type = *type;
    }
  }
  // Reached only after every climb succeeded without a decisive ancestor.
  support::record_diagnostic("surface_selected",
                    {{"control_type", fallback ? Json(static_cast<std::int32_t>(fallback_type)) : Json(nullptr)},
                     {"kind", "generic_fallback"},
                     {"found", fallback != nullptr}});
  return fallback;
}

// The element's entry, or nothing when it is not a visible text of the context.
std::optional<Entry> read_entry(UiaSession& session, const ElementRef& element, const platform::Element& editor,
                                const platform::Element& surface, std::int32_t editor_top, bool outlook_semantic) {
  // Checks run cheapest first: type, offscreen flag, rectangle, position, then the name; only text
  // and document elements can count.
  auto type = check_uia_call("CurrentControlType", element->control_type());
  if (!type || (*type != ControlType::document && *type != ControlType::text)) return std::nullopt;
  auto offscreen = check_uia_call("CurrentIsOffscreen", element->is_offscreen());
  // An unreadable offscreen flag drops the element just as an offscreen one does.
  if (!offscreen || *offscreen) return std::nullopt;
  auto rect = check_uia_call("CurrentBoundingRectangle", element->bounding_rectangle());
  // A rectangle with zero or negative height is treated as not visible.
  if (!rect || rect->bottom <= rect->top) return std::nullopt;
  if (outlook_semantic) {
    // In the reading pane the quoted mail lies below the editor, but the editor's own text is out.
    if (element_inside_editor(session, *element, editor, surface) != Containment::outside) return std::nullopt;
  } else if (std::int64_t{rect->bottom} > std::int64_t{editor_top} + kBelowTopTolerance) {
    // Elsewhere a text may end at most 4 units below the editor's top: with editor_top 300, a
    // bottom of 304 stays and 305 is dropped. The sum is taken in 64 bits so a top near the int32
    // limit cannot overflow.
    return std::nullopt;
  }
  // An unreadable name counts as empty and drops the element.
  auto name = check_uia_call("CurrentName", element->name());
  const std::string_view trimmed = name ? support::trim_white_space(*name) : std::string_view{};
  // An overlong text is dropped whole rather than cut.
  if (trimmed.empty() || trimmed.size() > kElementTextMaxBytes) return std::nullopt;
  if (restricted_data::classify_restricted(trimmed)) return std::nullopt;
  return Entry{std::string(trimmed), rect->top, rect->left};
}

std::string join_context(std::vector<Entry> entries, std::string_view prefix) {
  // Rows by top edge, then columns by left edge; stable, so equal positions keep the descendant
  // list's order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  std::vector<std::string_view> pieces;
  for (const auto& entry : entries) {
    // Only neighbouring duplicates collapse: A, A, B gives A, B, while A, B, A keeps all three.
    if (pieces.empty() || pieces.back() != entry.text) pieces.push_back(entry.text);
  }
  const std::string_view trimmed_prefix = support::trim_white_space(prefix);
  // The trimmed prefix always comes last, unless it is empty or equals the last text already
  // present.
  if (!trimmed_prefix.empty() && (pieces.empty() || pieces.back() != trimmed_prefix)) pieces.push_back(trimmed_prefix);

  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Newlines go only between pieces, never after the last.
    if (i != 0) joined.push_back('\n');
    joined.append(pieces[i]);
  }
  return keep_last_chars(joined);
}

}  // namespace

std::string keep_last_chars(std::string_view text) {
  // Counting and cutting both go by support's scalar count, so the cut falls between scalars
  // rather than inside a multibyte one.
  const std::size_t count = support::scalar_count(text);
  if (count <= library::kContextMaxChars) return std::string(text);
  // The byte size of the leading surplus scalars is the cut point: with 8 scalars and a limit of
  // 5, the first 3 scalars' bytes are dropped.
  const std::size_t drop = support::take_scalars(text, count - library::kContextMaxChars).size();
  return std::string(text.substr(drop));
}

std::string resolve_context_surface(UiaSession& session, const ElementRef& editor, std::string_view prefix) {
  auto editor_rect = check_uia_call("CurrentBoundingRectangle", editor->bounding_rectangle());
  // Without the editor's rectangle no position filter is possible, so the context is only the
  // prefix.
  if (!editor_rect) return keep_last_chars(prefix);
  const std::int32_t editor_top = editor_rect->top;

  ElementRef surface = choose_surface(session, editor);
  support::record_diagnostic("surface_resolution", {{"fallback_to_target", surface == nullptr}});
  // With no surface chosen, only the editor's own descendants are read.
  if (!surface) surface = editor;

  bool unused_unavailable = false;
  // The unavailable flag is not used here; passing false means only the conversation reading pane
  // id turns on containment filtering.
  const bool outlook_semantic = check_outlook_surface(*surface, unused_unavailable, false);
  support::record_diagnostic("context_surface", {{"outlook_semantic", outlook_semantic}});

  auto all = check_uia_call("FindAll.Descendants", surface->find_all_descendants());
  // Unlike the empty-list case below, this returns the prefix untrimmed.
  if (!all) return keep_last_chars(prefix);
  auto length = check_uia_call("ElementArray.Length", (*all)->length());
  // An unreadable or negative length reads nothing, leaving join_context with only the trimmed
  // prefix.
  const std::int32_t limit = std::min(length.ok() ? std::max(*length, 0) : 0, kDescendantLimit);

  std::vector<Entry> entries;
  int included_below = 0;
  for (std::int32_t i = 0; i < limit; ++i) {
    auto element = check_uia_call("ElementArray.GetElement", (*all)->element(i));
    if (!element) continue;
    auto entry = read_entry(session, *element, *editor, *surface, editor_top, outlook_semantic);
    if (!entry) continue;
    // Kept only for the diagnostic below.
    if (entry->top > editor_top) ++included_below;
    entries.push_back(std::move(*entry));
  }
  support::record_diagnostic("context_elements",
                    {{"examined", limit}, {"included", entries.size()}, {"included_below", included_below}});
  return join_context(std::move(entries), prefix);
}

// Equal to the editor is inside; otherwise the raw-view parents are compared first with the editor
// (inside), then with the surface (outside). Any failed read or comparison answers undetermined,
// which read_entry treats as a reason to drop the text.
Containment element_inside_editor(UiaSession& session, const platform::Element& element,
                                  const platform::Element& editor, const platform::Element& surface) {
  auto same = check_uia_call("CompareElements", session.automation.compare_elements(element, editor));
  if (!same) return Containment::undetermined;
  if (*same) return Containment::inside;
  // The raw view is used so parents left out of the control view still count on the way up.
  auto walker = check_uia_call("RawViewWalker", session.automation.raw_view_walker());
  if (!walker) return Containment::undetermined;

  auto parent = check_uia_call("GetParentElement", (*walker)->parent(element));
  for (int climb = 0; climb < kInsideClimbLimit; ++climb) {
    if (!parent) return Containment::undetermined;
    const ElementRef ancestor = *parent;
    auto is_editor = check_uia_call("CompareElements", session.automation.compare_elements(*ancestor, editor));
    if (!is_editor) return Containment::undetermined;
    if (*is_editor) return Containment::inside;
    auto is_surface = check_uia_call("CompareElements", session.automation.compare_elements(*ancestor, surface));
    if (!is_surface) return Containment::undetermined;
    if (*is_surface) return Containment::outside;
    parent = check_uia_call("GetParentElement", (*walker)->parent(*ancestor));
  }
  // No editor or surface among the climbed ancestors counts as outside.
  return Containment::outside;
}

}  // namespace tallowby::glint
