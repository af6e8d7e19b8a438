// The eleven patterns, in their order, and the card-number check. The main page carries a copy
// of the same patterns; tests/fixtures/restricted_cases.json holds the cases both must answer.
#include "restricted_data/classifier.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "restricted_data/compiled_pattern.h"
#include "restricted_data/patterns.h"
#include "support/text.h"

namespace tallowby::restricted_data {

namespace {

// Where a pattern's matches begin: at one of its literals after a word boundary (every such
// pattern opens with \b and each literal with an ASCII word character), at one of its literals,
// or anywhere, every match then holding one of the literals after a word boundary.
enum class Start { word_literal, literal, anywhere };

// The literals are ASCII, lower-case where the pattern ignores case.
struct KindPattern {
  RestrictedKind kind;
  std::string_view pattern;
  std::array<std::string_view, 7> literals;  // the rest empty
  bool ignores_case = true;
  Start start = Start::word_literal;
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
    {RestrictedKind::credential, kPrivateKeyBlock, {"-----begin "}, true, Start::literal},
    {RestrictedKind::credential, kAssignedSecret, {"passw", "api", "access", "session", "client", "auth"}},
    {RestrictedKind::credential, kBearer, {"bearer"}},
    {RestrictedKind::one_time_code, kOneTimeCode, {"otp", "one", "verification code", "mfa code", "2fa code"}},
    {RestrictedKind::payment_card, kCardDigits, {}, false, Start::anywhere},
    {RestrictedKind::government_identifier, kGovernmentId,
     {"ssn", "social security", "taxpayer id", "national id", "passport", "driver", "my number"}},
    {RestrictedKind::medical_information, kMedicalRecord, {"medical record", "patient id", "health insurance id"}},
    {RestrictedKind::medical_information, kDiagnosisValue, {"diagnosis", "prescription"}},
    {RestrictedKind::medical_information, kMedicalContext, {"diagnos", "prescription"}, true, Start::anywhere},
}};
constexpr std::size_t kCardPatternIndex = 6;

constexpr std::array<RestrictedPattern, kPatterns.size()> kWritten = [] {
  std::array<RestrictedPattern, kPatterns.size()> out{};
  for (std::size_t i = 0; i < kPatterns.size(); ++i) out[i] = {kPatterns[i].kind, kPatterns[i].pattern};
  return out;
}();

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_word(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

constexpr std::uint8_t kWordByte = 1;
constexpr std::uint8_t kBeginsLiteral = 2;
constexpr std::uint8_t kBeginsInsideWord = 4;

// One literal of one pattern, filed under its first byte.
struct LiteralEntry {
  std::size_t pattern;
  std::string_view literal;
  bool ignores_case;
  bool after_boundary;
};

// Each pattern compiled twice: to search anywhere, and anchored, to try one literal's place.
// Compiled on first use, once for the process; a function-local static is the thread-safe
// one-time initialisation (a second first user waits for the first).
struct Compiled {
  std::vector<CompiledPattern> anywhere;
  std::vector<CompiledPattern> anchored;
  // Filed by first byte, in pattern order: caseless literals under their lower-case byte.
  std::array<std::vector<LiteralEntry>, 256> caseless_by_first_byte;
  std::array<std::vector<LiteralEntry>, 256> exact_by_first_byte;
  // Per byte: kWordByte, kBeginsLiteral (some literal begins with it), kBeginsInsideWord (some
  // literal that may follow a word character does).
  std::array<std::uint8_t, 256> byte_class{};
};

const Compiled& compiled_patterns() {
  static const Compiled compiled = [] {
    Compiled out;
    out.anywhere.reserve(kPatterns.size());
    out.anchored.reserve(kPatterns.size());
    for (std::size_t i = 0; i < kPatterns.size(); ++i) {
      const KindPattern& p = kPatterns[i];
      out.anywhere.emplace_back(p.pattern);
      out.anchored.emplace_back(p.pattern, PCRE2_ANCHORED);
      for (const std::string_view literal : p.literals) {
        if (literal.empty()) continue;
        auto& table = p.ignores_case ? out.caseless_by_first_byte : out.exact_by_first_byte;
        table[static_cast<unsigned char>(literal[0])].push_back(
            {i, literal, p.ignores_case, p.start != Start::literal});
        for (const char first : {literal[0], p.ignores_case ? ascii_upper(literal[0]) : literal[0]}) {
          out.byte_class[static_cast<unsigned char>(first)] |= kBeginsLiteral;
          if (p.start == Start::literal) out.byte_class[static_cast<unsigned char>(first)] |= kBeginsInsideWord;
        }
      }
    }
    for (unsigned byte = 0; byte < 256; ++byte) {
      if (is_ascii_word(static_cast<char>(byte))) out.byte_class[byte] |= kWordByte;
    }
    return out;
  }();
  return compiled;
}

constexpr std::size_t kMinCardDigits = 13;
constexpr std::size_t kMaxCardDigits = 19;

bool literal_at(std::string_view text, std::size_t pos, const LiteralEntry& entry) {
  if (text.size() - pos < entry.literal.size()) return false;
  for (std::size_t i = 0; i < entry.literal.size(); ++i) {
    const char c = entry.ignores_case ? ascii_lower(text[pos + i]) : text[pos + i];
    if (c != entry.literal[i]) return false;
  }
  return true;
}

// The card pattern's matches, found without the engine where it can: a match is a run of
// digits, each followed by at most one blank or dash, taken 19 digits at a time from the run's
// start while 13 or more remain. Outside ASCII the engine's digits are all of Unicode's, so a run
// holding any other character (counted as a digit here) is left to the engine, which finds the
// same matches in the run as in the whole text: the pattern looks at nothing around them.
bool has_card_number(const CompiledPattern& pattern, std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes without a digit at a time: each byte plus 0x50 reaches the high bit from
    // '0' up, plus 0x46 from past '9', and no sum carries into the next byte.
    if (n - i >= 8) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, text.data() + i, sizeof eight);
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      const std::uint64_t digits = (eight + 0x5050505050505050ULL) & ~(eight + 0x4646464646464646ULL) & kHigh;
      if ((eight & kHigh) == 0 && digits == 0) {
        i += 8;
        continue;
      }
    }
    if (!is_ascii_digit(text[i]) && static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t run_start = i;
    std::size_t units = 0;
    bool ascii = true;
    for (;;) {
      if (i < n && is_ascii_digit(text[i])) {
        ++i;
      } else if (i < n && static_cast<unsigned char>(text[i]) >= 0x80) {
        ascii = false;
        ++i;
        while (i < n && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      } else {
        break;
      }
      ++units;
      if (i < n && (text[i] == ' ' || text[i] == '-')) ++i;
    }
    if (units < kMinCardDigits) continue;
    const std::string_view run = text.substr(run_start, i - run_start);
    if (!ascii) {
      if (pattern.any_match(run, is_payment_card_number)) return true;
      continue;
    }
    std::size_t chunk_start = 0;
    std::size_t chunk_units = 0;
    std::size_t left = units;
    for (std::size_t j = 0; j < run.size() && left >= kMinCardDigits; ++j) {
      if (!is_ascii_digit(run[j])) continue;
      ++chunk_units;
      const std::size_t chunk = std::min(left, kMaxCardDigits);
      if (chunk_units < chunk) continue;
      const std::size_t chunk_end = j + 1;
      if (is_payment_card_number(run.substr(chunk_start, chunk_end - chunk_start))) return true;
      chunk_start = chunk_end;
      chunk_units = 0;
      left -= chunk;
    }
  }
  return false;
}

// Caseless matching folds two characters outside ASCII onto ASCII letters (U+017F onto s,
// U+212A onto k), so a literal could match where its bytes are not.
bool has_folding_letters(std::string_view text) {
  return text.find("\xC5\xBF") != std::string_view::npos || text.find("\xE2\x84\xAA") != std::string_view::npos;
}

// Every pattern searched over the whole text, in order: for the rare text the literals cannot
// rule on.
std::optional<RestrictedKind> classify_by_full_search(const Compiled& compiled, std::string_view text) {
  for (std::size_t i = 0; i < kPatterns.size(); ++i) {
    const bool hit = i == kCardPatternIndex ? compiled.anywhere[i].any_match(text, is_payment_card_number)
                                            : compiled.anywhere[i].search(text);
    if (hit) return kPatterns[i].kind;
  }
  return std::nullopt;
}

}  // namespace

std::span<const RestrictedPattern> restricted_patterns() { return kWritten; }

bool is_payment_card_number(std::string_view match) {
  std::array<int, kMaxCardDigits> digits{};
  std::size_t count = 0;
  for (const char c : match) {
    if (!is_ascii_digit(c)) continue;
    if (count == kMaxCardDigits) return false;
    digits[count++] = c - '0';
  }
  if (count < kMinCardDigits) return false;
  bool all_same = true;
  for (std::size_t i = 1; i < count; ++i) all_same = all_same && digits[i] == digits[0];
  if (all_same) return false;
  int sum = 0;
  bool doubled = false;
  for (std::size_t i = count; i-- > 0;) {
    int d = digits[i];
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
  if (!support::is_valid_utf8(text)) return classify_valid_utf8(support::to_valid_utf8(text));
  return classify_valid_utf8(text);
}

std::optional<RestrictedKind> classify_valid_utf8(std::string_view text) {
  const Compiled& compiled = compiled_patterns();
  if (has_folding_letters(text)) return classify_by_full_search(compiled, text);
  // One pass over the text: at each place a literal begins (and, where the pattern opens with a
  // word boundary, no ASCII word character stands before it), the pattern is tried there alone.
  // Only patterns before the best one found so far are tried.
  std::size_t best = kPatterns.size();
  std::array<bool, kPatterns.size()> present{};
  unsigned after_word = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    const unsigned cls = compiled.byte_class[byte];
    // Computed without branches: most bytes begin nothing, in an order no predictor learns.
    const unsigned may_begin = ((cls >> 1) & ~after_word) | (cls >> 2);
    const bool after_boundary = after_word == 0;
    after_word = cls & kWordByte;
    if ((may_begin & 1) == 0) continue;
    const auto& caseless = compiled.caseless_by_first_byte[static_cast<unsigned char>(ascii_lower(text[pos]))];
    const auto& exact = compiled.exact_by_first_byte[byte];
    for (const auto* entries : {&exact, &caseless}) {
      for (const LiteralEntry& entry : *entries) {
        if (entry.pattern >= best) break;
        if (entry.after_boundary && !after_boundary) continue;
        if (!literal_at(text, pos, entry)) continue;
        if (kPatterns[entry.pattern].start == Start::anywhere) {
          present[entry.pattern] = true;
        } else if (compiled.anchored[entry.pattern].search_from(text, pos)) {
          best = entry.pattern;
        }
      }
    }
  }
  for (std::size_t i = 0; i < best; ++i) {
    if (kPatterns[i].start != Start::anywhere) continue;
    const bool hit = i == kCardPatternIndex ? has_card_number(compiled.anywhere[i], text)
                                            : present[i] && compiled.anywhere[i].search(text);
    if (hit) return kPatterns[i].kind;
  }
  if (best < kPatterns.size()) return kPatterns[best].kind;
  return std::nullopt;
}

}  // namespace tallowby::restricted_data
