// The scoring rules of one candidate against the seed.
#include <algorithm>
#include <cmath>
#include <compare>
#include <functional>

#include "library/related/related_internals.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/url.h"

namespace tallowby::library {

// ---- source comparisons ----

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

bool same_text_ignoring_case(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return false;
  const std::string_view ta = support::trim_white_space(*a);
  const std::string_view tb = support::trim_white_space(*b);
  if (ta.empty() || ta.size() != tb.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  for (std::size_t i = 0; i < ta.size(); ++i) {
    if (lower(ta[i]) != lower(tb[i])) return false;
  }
  return true;
}

std::optional<std::string> url_host(std::optional<std::string_view> url) {
  if (!url) return std::nullopt;
  auto parsed = support::parse_url(support::trim_white_space(*url));
  // A file URL's empty host is no host either.
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  return support::to_lower_ascii(*parsed->host);
}

CandidateView view_of(const RelatedCandidate& c) {
  return CandidateView{c.id,           c.path,           c.content,         c.mtime, view_of(c.source_app),
                       view_of(c.window_title), view_of(c.source_url), c.duplicate_of_seed, std::nullopt};
}

// ---- scoring ----

namespace {

// Reason bits, in the order the rules find them.
constexpr std::string_view kReasonTexts[] = {"Similar content", "Same URL",      "Same domain",
                                             "Same window",     "Same app",      "Copied nearby",
                                             "Copied consecutively", "Nearby in copy order"};
constexpr std::uint32_t reason_bit(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kReasonTexts); ++i) {
    if (kReasonTexts[i] == text) return std::uint32_t{1} << i;
  }
  return 0;
}

struct Rule {
  double points;
  std::uint32_t reason;  // 0: no reason appended
};

constexpr double kSimilarityWeight = 0.65;
constexpr double kSimilarContent = 0.12;
constexpr std::uint32_t kSimilarReason = reason_bit("Similar content");
constexpr Rule kSameUrl{0.28, reason_bit("Same URL")};
constexpr Rule kSameDomain{0.14, reason_bit("Same domain")};
constexpr Rule kSameWindow{0.13, reason_bit("Same window")};
constexpr Rule kSameApp{0.06, reason_bit("Same app")};

struct Band {
  std::int64_t up_to;
  Rule rule;
};
// Seconds between the two copies.
constexpr Band kTimeBands[] = {{300, {0.10, reason_bit("Copied nearby")}}, {3600, {0.06, 0}}, {86400, {0.025, 0}}};
// Distance in copy order (row ids).
constexpr Band kOrderBands[] = {
    {1, {0.11, reason_bit("Copied consecutively")}}, {3, {0.07, reason_bit("Nearby in copy order")}}, {10, {0.025, 0}}};

// Keep conditions beyond the named rules.
constexpr double kDomainMinSimilarity = 0.03;
constexpr double kSameAppMinSimilarity = 0.05;
constexpr std::int64_t kSameAppMaxSeconds = 3600;
constexpr std::int64_t kCloseOrderDistance = 3;
constexpr double kCloseOrderMinSimilarity = 0.06;
constexpr double kMinKeptScore = 0.12;

void apply(double& raw, std::uint32_t& reasons, const Rule& rule) {
  raw += rule.points;
  reasons |= rule.reason;
}

template <std::size_t N>
void apply_band(double& raw, std::uint32_t& reasons, const Band (&bands)[N], std::int64_t distance) {
  for (const Band& band : bands) {
    if (distance <= band.up_to) {
      apply(raw, reasons, band.rule);
      return;
    }
  }
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

double round_to_thousandths(double value) { return std::round(value * 1000.0) / 1000.0; }

}  // namespace

std::vector<std::string> reason_texts(std::uint32_t reasons) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::size(kReasonTexts); ++i) {
    if (reasons & (std::uint32_t{1} << i)) out.emplace_back(kReasonTexts[i]);
  }
  return out;
}

bool ranks_before(const KeptCandidate& a, const KeptCandidate& b) {
  if (const auto order = std::strong_order(a.relevance_score, b.relevance_score); order != 0) return order > 0;
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return a.id < b.id;
}

namespace {

// The least similarity with which some keep condition could still hold, from the candidate's
// source alone; none when the source alone keeps it.
std::optional<double> least_kept_similarity(bool same_url, bool same_domain, bool same_window, bool same_app,
                                            std::int64_t dt, std::int64_t d) {
  if (same_window || same_url) return std::nullopt;
  double least = kSimilarContent;
  if (same_domain) least = std::min(least, kDomainMinSimilarity);
  if (dt <= kSameAppMaxSeconds && same_app) least = std::min(least, kSameAppMinSimilarity);
  if (d <= kCloseOrderDistance) least = std::min(least, kCloseOrderMinSimilarity);
  return least;
}

}  // namespace

std::optional<KeptCandidate> score_pair(const SeedFacts& facts, const CandidateView& candidate, ScoringScratch& scratch) {
  const CandidateView& seed = facts.seed;
  if (candidate.id == seed.id || candidate.duplicate_of_seed) return std::nullopt;

  const bool same_url = same_text_ignoring_case(seed.source_url, candidate.source_url);
  // Without a seed host no candidate can share it, so its URL need not be parsed.
  const bool same_domain = !same_url && facts.host && candidate.source_url &&
                           same_text_ignoring_case(view_of(facts.host), view_of(url_host(candidate.source_url)));
  const bool same_window = same_text_ignoring_case(seed.window_title, candidate.window_title);
  const bool same_app = same_text_ignoring_case(seed.source_app, candidate.source_app);
  const std::int64_t dt = distance(seed.mtime, candidate.mtime);
  const std::int64_t d = distance(seed.id, candidate.id);
  const auto least = least_kept_similarity(same_url, same_domain, same_window, same_app, dt, d);
  std::optional<double> similarity;
  if (candidate.feature_count && !facts.features.short_text) {
    // With the candidate's size known, the similarity can reach at most what the smaller of the
    // two would give if it were all shared; a clip too long or too short for every threshold open
    // to it is not read through. Otherwise one pass that only looks members up gives the
    // similarity itself.
    const std::size_t seed_size = facts.features.words.size() + facts.features.grams.size();
    const std::size_t sizes = seed_size + *candidate.feature_count;
    if (least && sizes != 0 &&
        2.0 * static_cast<double>(std::min(seed_size, *candidate.feature_count)) / static_cast<double>(sizes) <
            *least) {
      return std::nullopt;
    }
    similarity = scratch.bound.exact(candidate.content, *candidate.feature_count);
  } else if (least && scratch.bound_pays()) {
    // Most candidates are rejected: those whose similarity cannot reach any threshold left open
    // to them are told so without building their sets.
    ++scratch.tried;
    if (const auto bound = scratch.bound.of(candidate.content); bound && *bound < *least) {
      ++scratch.rejected;
      return std::nullopt;
    }
  }
  const double s =
      similarity ? *similarity : dice_similarity_building(facts.features, candidate.content, scratch.features);
  const bool similar = s >= kSimilarContent;

  const bool keep = (same_domain && s >= kDomainMinSimilarity) || similar || same_window || same_url ||
                    (s >= kSameAppMinSimilarity && dt <= kSameAppMaxSeconds && same_app) ||
                    (d <= kCloseOrderDistance && s >= kCloseOrderMinSimilarity);
  if (!keep) return std::nullopt;

  double raw = kSimilarityWeight * s;
  std::uint32_t reasons = similar ? kSimilarReason : 0;
  if (same_url) apply(raw, reasons, kSameUrl);
  if (same_domain) apply(raw, reasons, kSameDomain);
  if (same_window) apply(raw, reasons, kSameWindow);
  if (!same_window && same_app) apply(raw, reasons, kSameApp);
  apply_band(raw, reasons, kTimeBands, dt);
  apply_band(raw, reasons, kOrderBands, d);
  if (raw < kMinKeptScore) return std::nullopt;

  // Only kept candidates pay for the hash, by which repeated contents are found later.
  return KeptCandidate{candidate.id, candidate.mtime, round_to_thousandths(std::min(raw, 1.0)),
                       std::hash<std::string_view>{}(candidate.content), reasons};
}

}  // namespace tallowby::library
