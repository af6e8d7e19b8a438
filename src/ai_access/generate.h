// The Glint generate request: the captured context and the unrestricted related copies go to
// the service, and a bounded, checked candidate text comes back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai_access/errors.h"
#include "ai_access/service_access.h"
#include "library/clips/captured_context.h"
#include "library/retrieval/glint_context.h"
#include "support/json.h"
#include "support/runtime.h"

namespace tallowby::ai_access {

inline constexpr std::size_t kCandidateMaxChars = 8000;

bool is_unrestricted_related_copy(const library::GlintRelatedCopy& copy);
// One payload object per accepted copy, in input order.
support::OrderedJson build_related_copies_payload(const std::vector<library::GlintRelatedCopy>& related);
// The whole request body: {"context": ..., "related_copies": [...]}.
std::string build_generate_request_body(const library::CapturedContext& context, support::OrderedJson related_copies);
// "json", "html" or "other", from the answer's Content-Type.
std::string_view body_category(const std::optional<std::string>& content_type);

// The trimmed candidate, or the error whose message the popup shows.
support::Task<AiResult<std::string>> request_glint_candidate(ServiceAccess access,
                                                             const library::CapturedContext& context,
                                                             const std::vector<library::GlintRelatedCopy>& related,
                                                             std::string label);

}  // namespace tallowby::ai_access
