// The eleven patterns, in their order, and the card-number check. The main page carries a copy
// of the same patterns; tests/fixtures/restricted_cases.json holds the cases both must answer.
#include "restricted_data/classifier.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "restricted_data/compiled_pattern.h"
#include "support/text.h"

namespace tallowby::restricted_data {

namespace {

// Every match of a pattern holds one of its literals (ASCII, lower-case where the pattern ignores
// case; `min_digits` for the card digits): a text holding none cannot match, and the engine, which
// would try the pattern's leading word boundary at every character, is never started on it.
struct KindPattern {
  RestrictedKind kind;
  std::string_view pattern;
  std::array<std::string_view, 7> literals;  // the first few; the rest empty
  bool ignores_case = true;
  std::size_t min_digits = 0;
};

// Published key forms: OpenAI "sk-", Stripe "sk_live_"/"sk_test_", GitHub "ghp_" and its
// sibling type letters, Slack "xoxb-" and siblings, Google "AIza", AWS long-term "AKIA".
constexpr std::string_view kApiCredential =
    R"(\b(?:sk-[A-Za-z0-9_-]{20,}|sk_(?:live|test)_[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{20,})"
    R"(|xox[baprs]-[A-Za-z0-9-]{20,}|AIza[A-Za-z0-9_-]{30,}|AKIA[A-Z0-9]{16})\b)";
constexpr std::string_view kJsonWebToken = R"(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)";
constexpr std::string_view kPrivateKeyBlock = R"((?i)-----BEGIN (?:(?:RSA|EC|OPENSSH) )?PRIVATE KEY-----)";
constexpr std::string_view kAssignedSecret =
    R"((?i)\b(?:password|passwd|api[_ -]?key|access[_ -]?token|session[_ -]?token|client[_ -]?secret)"
    R"(|auth(?:entication)?[_ -]?secret)\b\s*[:=]\s*["']?[^\s"']{8,})";
constexpr std::string_view kBearer = R"((?i)\bBearer\s+[A-Za-z0-9._~+/-]{16,}=*\b)";
constexpr std::string_view kOneTimeCode =
    R"((?i)\b(?:otp|one[- ]time (?:password|code)|verification code|mfa code|2fa code)\b[^\d]{0,24}\d{4,10}\b)";
constexpr std::string_view kCardDigits = R"((?:\d[ -]?){13,19})";
constexpr std::string_view kGovernmentId =
    R"((?i)\b(?:ssn|social security(?: number)?|taxpayer id|national id|passport(?: number)?)"
    R"(|driver'?s? licen[cs]e(?: number)?|my number)\b[^\r\n]{0,24}\b[A-Z0-9][A-Z0-9 -]{5,19}\b)";
constexpr std::string_view kMedicalRecord =
    R"((?i)\b(?:medical record|patient id|health insurance id)\b[^\r\n]{0,80}\b(?:[A-Z0-9][A-Z0-9 -]{4,}|\w{4,})\b)";
constexpr std::string_view kDiagnosisValue =
    R"((?i)\b(?:diagnosis|prescription)\b\s*[:=]\s*(?:[A-Z0-9][A-Z0-9 _-]{3,}|\w{4,})\b)";
constexpr std::string_view kMedicalContext =
    R"((?i)(?:\b(?:patient|doctor|physician|clinic|hospital|medical|clinical|health|symptoms?|disease|condition)"
    R"(|treatment|medication)\b[^\r\n]{0,80}\b(?:diagnosis|diagnosed|prescription)\b)"
    R"(|\b(?:diagnosis|diagnosed|prescription)\b[^\r\n]{0,80}\b(?:patient|doctor|physician|clinic|hospital)"
    R"(|medical|clinical|health|symptoms?|disease|condition|treatment|medication)\b))";

constexpr std::array<KindPattern, 11> kPatterns = {{
    {RestrictedKind::credential, kApiCredential, {"sk-", "sk_", "gh", "xox", "AIza", "AKIA"}, false},
    {RestrictedKind::credential, kJsonWebToken, {"eyJ"}, false},
    {RestrictedKind::credential, kPrivateKeyBlock, {"-----begin "}},
    {RestrictedKind::credential, kAssignedSecret, {"passw", "api", "access", "session", "client", "auth"}},
    {RestrictedKind::credential, kBearer, {"bearer"}},
    {RestrictedKind::one_time_code, kOneTimeCode, {"otp", "one", "verification code", "mfa code", "2fa code"}},
    {RestrictedKind::payment_card, kCardDigits, {}, false, 13},
    {RestrictedKind::government_identifier, kGovernmentId,
     {"ssn", "social security", "taxpayer id", "national id", "passport", "driver", "my number"}},
    {RestrictedKind::medical_information, kMedicalRecord, {"medical record", "patient id", "health insurance id"}},
    {RestrictedKind::medical_information, kDiagnosisValue, {"diagnosis", "prescription"}},
    {RestrictedKind::medical_information, kMedicalContext, {"diagnos", "prescription"}},
}};
constexpr std::size_t kCardPatternIndex = 6;

// Compiled on first use, once for the process; a function-local static is the thread-safe
// one-time initialisation (a second first user waits for the first).
const std::vector<CompiledPattern>& compiled_patterns() {
  static const std::vector<CompiledPattern> compiled = [] {
    std::vector<CompiledPattern> out;
    out.reserve(kPatterns.size());
    for (const KindPattern& p : kPatterns) out.emplace_back(p.pattern);
    return out;
  }();
  return compiled;
}

constexpr std::size_t kMinCardDigits = 13;
constexpr std::size_t kMaxCardDigits = 19;

bool check_payment_card_matches(const CompiledPattern& pattern, std::string_view text) {
  return pattern.any_match(text, is_payment_card_number);
}

// The text as the literals are looked for in it: ASCII letters lower-cased, and the two
// characters outside ASCII that caseless matching folds onto ASCII letters (U+017F onto s, U+212A
// onto k) written as those letters. Every other byte stays, and no literal holds one. Digits are
// counted only in ASCII text: outside it the engine's digits are all of Unicode's.
struct LiteralView {
  explicit LiteralView(std::string_view text) : text(text) {
    ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    lower.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c >= 'A' && c <= 'Z') {
        lower.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if (text.substr(i, 2) == "\xC5\xBF") {
        lower.push_back('s');
        i += 1;
      } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
        lower.push_back('k');
        i += 2;
      } else {
        lower.push_back(c);
      }
    }
    digits = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }

  bool may_match(const KindPattern& p) const {
    if (ascii && digits < p.min_digits) return false;
    if (p.literals[0].empty()) return true;
    const std::string_view haystack = p.ignores_case ? std::string_view(lower) : text;
    return std::any_of(p.literals.begin(), p.literals.end(), [&](std::string_view literal) {
      return !literal.empty() && haystack.find(literal) != std::string_view::npos;
    });
  }

  std::string_view text;
  bool ascii = false;
  std::string lower;
  std::size_t digits = 0;
};

}  // namespace

bool is_payment_card_number(std::string_view match) {
  std::vector<int> digits;
  digits.reserve(kMaxCardDigits);
  for (const char c : match) {
    if (c >= '0' && c <= '9') digits.push_back(c - '0');
  }
  if (digits.size() < kMinCardDigits || digits.size() > kMaxCardDigits) return false;
  bool all_same = true;
  for (const int d : digits) all_same = all_same && d == digits.front();
  if (all_same) return false;
  int sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it;
    if (doubled) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

std::optional<RestrictedKind> classify_restricted(std::string_view text) {
  // The engine is told the text is valid, so text that is not gets its bad bytes replaced once.
  std::string repaired;
  if (!support::is_valid_utf8(text)) {
    repaired = support::to_valid_utf8(text);
    text = repaired;
  }
  const auto& compiled = compiled_patterns();
  const LiteralView literals(text);
  for (std::size_t i = 0; i < kPatterns.size(); ++i) {
    if (!literals.may_match(kPatterns[i])) continue;
    const bool hit = i == kCardPatternIndex ? check_payment_card_matches(compiled[i], text) : compiled[i].search(text);
    if (hit) return kPatterns[i].kind;
  }
  return std::nullopt;
}

}  // namespace tallowby::restricted_data
