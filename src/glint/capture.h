// The capture: which element is the editor, where its caret is, the text before it and the
// context around it, and the target kept for the next insertion to revalidate.
#pragma once

#include "glint/target_facts.h"
#include "glint/target_token.h"
#include "glint/uia_session.h"
#include "library/clips/captured_context.h"
#include "support/result.h"

namespace tallowby::glint {

// The field of the last successful capture.
struct CapturedTarget {
  ForegroundFacts foreground;  // as read at the start of the capture
  std::string target_token;
  platform::ElementRef element;  // the editor
  TextDigest prefix_digest{};
  TextDigest context_digest{};
};

struct Capture {
  library::CapturedContext context;
  CapturedTarget target;
};

// The editor for the focused element: the element itself when it passes the editor check, else
// one found around or below it; the failure is the direct check's sentence.
support::Result<platform::ElementRef> resolve_focused_editor(UiaSession& session, const platform::ElementRef& focused);

support::Result<Capture> capture_target_context(UiaSession& session);

}  // namespace tallowby::glint
