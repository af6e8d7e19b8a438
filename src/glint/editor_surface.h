// Editor resolution for Outlook: when its focused element is not itself a usable editor, find the
// reading-pane surface around it and the one eligible editor inside, re-acquiring the focus once
// when the search failed because elements went away.
#pragma once

#include <string>

#include "glint/target_facts.h"
#include "glint/uia_session.h"

namespace tallowby::glint {

struct EditorOutcome {
  enum class Kind { blocked, editor, nothing };
  Kind kind = Kind::nothing;
  std::string reason;        // for blocked
  platform::ElementRef editor;  // for editor
};

// Only ever called after the focused element failed the direct editor check.
EditorOutcome resolve_target_editor(UiaSession& session, const platform::ElementRef& focused);

struct SurfaceSearch {
  platform::ElementRef surface;  // null when none was found
  bool element_unavailable = false;
};

SurfaceSearch find_surface(UiaSession& session, const platform::ElementRef& element);

// The element's automation id; nothing when it cannot be read (the flag notes an element gone).
std::optional<std::string> read_automation_id(const platform::Element& element, bool& element_unavailable);

// Whether the element is an Outlook reading-pane container; the plain reading-pane id counts
// only with `allow_reading_pane_id`.
bool check_outlook_surface(const platform::Element& element, bool& element_unavailable, bool allow_reading_pane_id);

struct RetryOutcome {
  bool blocked = false;
  std::string reason;  // when blocked
  SurfaceSearch search;
};

// `direct_editor` receives a re-acquired focus that is itself an acceptable reply editor.
RetryOutcome revalidate_target_with_retry(SurfaceSearch search, const ForegroundFacts& first, UiaSession& session,
                                          std::optional<std::uint32_t> expected_process_id,
                                          platform::ElementRef& direct_editor);

}  // namespace tallowby::glint
