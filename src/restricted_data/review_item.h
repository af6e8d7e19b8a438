// The sensitive-cleanup review of one clip: whether it belongs on the review list, under which
// category and reason, and the line shown for it, plain and masked. The main page reviews its
// clips by the same rules (web/assets/sensitive_review.js); tests/fixtures/review_cases.json holds
// the cases both must answer alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowby::restricted_data {

struct ReviewFinding {
  std::string category;  // "secret-one-line", "large-secret-text" or "short-one-line"
  std::string reason;
  std::string display_line;
  std::string masked_line;
  bool operator==(const ReviewFinding&) const = default;
};

// The review of a clip's text as the page reads it (valid UTF-8), or none. The first rule with a
// finding wins: restricted data, then the block test for long or multi-line clips, then the
// one-line and short tests. Safe to call from any number of threads.
std::optional<ReviewFinding> review_clip_text(std::string_view content);

}  // namespace tallowby::restricted_data
