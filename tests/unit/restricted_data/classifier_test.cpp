// The classifier against the shared table of cases, the card check, and concurrent use.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "restricted_data/classifier.h"
#include "restricted_data/compiled_pattern.h"
#include "restricted_data/patterns.h"
#include "support/json.h"
#include "support/text.h"

namespace tallowby::restricted_data {
namespace {

// One row of the shared fixture: a name printed on failure, the text to classify, and the expected
// kind name, where an empty string stands for no restricted kind at all.
struct Case {
  std::string name;
  std::string text;
  std::string kind;  // empty: none
};

std::vector<Case> shared_cases() {
  // The fixture folder comes from the TALLOWBY_FIXTURES build definition, and the whole file is
  // read into one string before parsing.
  std::ifstream file(std::string(TALLOWBY_FIXTURES) + "/restricted_cases.json");
  std::stringstream text;
  text << file.rdbuf();
  auto parsed = support::parse_json(text.str());
  // A fixture that does not parse throws here, so every test built on it fails loudly rather than
  // running over zero cases.
  if (!parsed) throw std::runtime_error("restricted_cases.json does not parse");
  std::vector<Case> cases;
  for (const auto& c : (*parsed)["cases"]) {
    // A JSON null kind becomes the empty string, the same answer classify_name gives when the
    // classifier finds nothing, so both sides compare as plain strings.
    cases.push_back({c["name"].get<std::string>(), c["text"].get<std::string>(),
                     c["kind"].is_null() ? std::string() : c["kind"].get<std::string>()});
  }
  return cases;
}

// The kind as the shared cases name it.
std::string kind_name(RestrictedKind kind) {
  // The spellings must match the fixture's kind names exactly, since the tests compare these
  // strings against them.
  switch (kind) {
    case RestrictedKind::credential: return "credential";
    case RestrictedKind::one_time_code: return "one_time_code";
    case RestrictedKind::payment_card: return "payment_card";
    case RestrictedKind::government_identifier: return "government_identifier";
    case RestrictedKind::medical_information: return "medical_information";
  }
  // Reached only for a value outside the five enumerators, and then it reads the same as no kind.
  return "";
}

// Turns the classifier's optional kind into the fixture's naming so that one EXPECT_EQ covers both
// the found and the not-found cases.
std::string classify_name(const std::string& text) {
  const auto kind = classify_restricted(text);
  return kind ? kind_name(*kind) : std::string();
}

TEST(ClassifyRestricted, AnswersEverySharedCase) {
  const auto cases = shared_cases();
  // Guards against an empty or cut-short fixture, which would let the loop below pass without
  // checking anything.
  ASSERT_GT(cases.size(), 50u);
  for (const Case& c : cases) EXPECT_EQ(classify_name(c.text), c.kind) << c.name << ": " << c.text;
}

// Compares the whole set, so a fixture that lacks one kind, lacks texts with no kind, or names a
// kind the classifier never returns all fail here.
TEST(ClassifyRestricted, SharedCasesCoverEveryKindAndNone) {
  std::set<std::string> kinds;
  for (const Case& c : shared_cases()) kinds.insert(c.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"", "credential", "one_time_code", "payment_card", "government_identifier",
                                           "medical_information"}));
}

// Word classes and boundaries are Unicode ones wherever the pattern means them, and only there.
TEST(CompiledPattern, WordClassesAndBoundariesAreUnicodeOnes) {
  struct Row {
    const char* pattern;
    std::string text;
    std::string first_match;  // empty: no match
  };
  // Each row reads as pattern, text, expected first match. For example, \bx finds nothing in a
  // mark followed by x because the mark counts as a word character, so there is no boundary before
  // x. e\B matches e because the mark after it is a word character. [\b] inside a class is the
  // backspace character, ] first in a class is literal, and \Q...\E quotes its contents.
  const Row rows[] = {
      {R"(\w+)", "fie\u0300vre!", "fie\u0300vre"},                     // a nonspacing mark
      {R"(\w+)", "\u0bae\u0bb0\u0bc1", "\u0bae\u0bb0\u0bc1"},           // a spacing mark
      {R"(\w+)", "a\u20ddb", "a\u20ddb"},                               // an enclosing mark
      {R"(\w+)", "snake\u203fcase", "snake\u203fcase"},                 // connector punctuation
      {R"(\w+)", "\u0645\u06cc\u200c\u062e\u0648", "\u0645\u06cc\u200c\u062e\u0648"},  // a joiner
      {R"([\w-]+)", "ab\u0301-c.", "ab\u0301-c"},
      {R"(\W+)", "ab\u0301 !c", " !"},
      {R"(\bx)", "\u0301x", ""},
      {R"(x\b)", "x\u0301", ""},
      {R"(e\B)", "e\u0301", "e"},
      {R"(\\b)", "a\\b", "\\b"},
      {R"([\b])", "a\bc", "\b"},
      {R"([]\w]+)", "]a\u0301", "]a\u0301"},
      {R"(\Q\b\E)", "a\\b", "\\b"},
  };
  for (const Row& row : rows) {
    const CompiledPattern pattern(row.pattern);
    std::string found;
    // found keeps the last match the callback saw and stays empty when the callback is never
    // called, which is how the rows expecting no match are met.
    pattern.any_match(row.text, [&](std::string_view match) {
      found = match;
      return true;
    });
    EXPECT_EQ(found, row.first_match) << row.pattern << " in " << row.text;
  }
}

// Every pattern searched over the whole text in order, with no literal or digit shortcut.
struct PlainPattern {
  RestrictedKind kind;
  // Each pattern is compiled once, on its own, so the reference search below shares none of the
  // classifier's prepared state.
  CompiledPattern pattern;
};

// Serves as the reference answer: it repairs invalid UTF-8 the same way the classifier is expected
// to, then tries the patterns in table order and returns the first kind that hits.
std::string classify_plainly(const std::vector<PlainPattern>& patterns, const std::string& text) {
  const std::string valid = support::is_valid_utf8(text) ? text : support::to_valid_utf8(text);
  for (const PlainPattern& p : patterns) {
    // A card pattern counts only when one of its matches also passes is_payment_card_number; every
    // other kind counts on any match at all.
    const bool hit = p.kind == RestrictedKind::payment_card ? p.pattern.any_match(valid, is_payment_card_number)
                                                            : p.pattern.search(valid);
    if (hit) return kind_name(p.kind);
  }
  return "";
}

// Texts strung together from the patterns' own words in every case, near misses, digit runs with
// blanks and dashes, digits and letters outside ASCII, marks that join words, and the two letters
// that fold onto ASCII ones: the classifier's shortcuts must answer as the plain search does.
TEST(ClassifyRestricted, ShortcutsAnswerAsAPlainSearchOfEveryPattern) {
  const std::vector<std::string> pieces = {
      "sk-", "sk_live_", "sk_test_", "ghp_", "gho_", "gh", "xoxb-", "xox", "AIza", "AKIA", "eyJ", "eyJhbGciOiJI",
      "-----BEGIN ", "-----begin ", "RSA ", "PRIVATE KEY-----", "password", "PassWord", "passwd", "api", "api_key",
      "Api-Key", "access token", "session_token", "client secret", "auth", "authentication-secret", "Bearer ",
      "bearer", "otp", "OTP", "one-time code", "One Time Password", "verification code", "mfa code", "2fa code",
      "ssn", "SSN", "social security number", "taxpayer id", "national id", "passport", "driver's license",
      "my number", "medical record", "patient id", "health insurance id", "diagnosis", "Diagnosed", "prescription",
      "patient", "clinic", "treatment", "4111", "1111", "4111 1111 1111 1111", "4222222222222", "0000", "9", "12", "482913",
      "-", " ", "  ", "\n", "\r\n", "\t", ":", "=", " = ", ": ", "\"", "'", "_", ".", "x", "Q", "z9", "abcdefgh",
      "ABCDEFGHIJKLMNOP", "A1B2C3D4E5F6G7H8", "abc123XYZ789def456", "\u00e9", "e\u0301", "\u0bae", "\u200d",
      "\u017f", "\u212a", "pa\u017f\u017fword", "\u017f\u017fn", "\u017focial \u017fecurity", "\u0663", "\uff14", "\u0661\u0661\u0661\u0661", "\u4e2d\u6587", "\xff",
  };
  // Compiled outside the loop, since thirty thousand rounds would otherwise recompile every
  // pattern each time.
  std::vector<PlainPattern> patterns;
  for (const RestrictedPattern& p : restricted_patterns()) patterns.push_back({p.kind, CompiledPattern(p.pattern)});
  // A fixed seed makes the texts identical on every run, so a failure printed by the assert can be
  // reproduced.
  std::mt19937 random(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  // Each text joins 1 to 24 pieces, long enough to build a keyword, a separator and a value in one
  // text.
  std::uniform_int_distribution<int> length(1, 24);
  // Counts how often each expected answer came up, used below to prove that every kind was
  // actually reached.
  std::map<std::string, int> answers;
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    const std::string expected = classify_plainly(patterns, text);
    ++answers[expected];
    // ASSERT stops at the first mismatch, so one failing text is printed instead of thousands.
    ASSERT_EQ(classify_name(text), expected) << text;
  }
  // The texts reach every kind, so the comparison covers each pattern's shortcut.
  for (const char* kind : {"", "credential", "one_time_code", "payment_card", "government_identifier",
                           "medical_information"}) {
    // Requires more than 20 texts per answer, so no kind passes merely because the generator never
    // produced it.
    EXPECT_GT(answers[kind], 20) << kind;
  }
}

// 4111111111111111 passes the Luhn sum. Changing only the last digit, which is never doubled,
// shifts the sum by 1 to 9, so no other last digit can leave it divisible by 10.
TEST(ClassifyRestricted, ValidCardWithAnyOtherLastDigitIsNotACard) {
  const std::string valid = "4111111111111111";
  ASSERT_EQ(classify_name(valid), "payment_card");
  for (char d = '0'; d <= '9'; ++d) {
    if (d == valid.back()) continue;
    std::string changed = valid;
    changed.back() = d;
    EXPECT_EQ(classify_name(changed), "") << changed;
  }
}

// A run of zeros passes the Luhn sum (its total is 0), so the refusal of these runs cannot rest on
// the checksum alone.
TEST(ClassifyRestricted, RepeatedSingleDigitIsNeverACard) {
  for (char d = '0'; d <= '9'; ++d) {
    for (std::size_t n = 13; n <= 19; ++n) EXPECT_FALSE(is_payment_card_number(std::string(n, d))) << n << " x " << d;
  }
}

TEST(ClassifyRestricted, CardCheckCountsOnlyAsciiDigits) {
  struct Row {
    std::string match;
    bool card;
  };
  // The rows mark both ends of the length range: 12 and 20 digits are refused, 13 and 16 are
  // accepted. Blanks, dashes and a trailing dash do not count as digits.
  const Row rows[] = {
      {"4111 1111 1111 1111", true},
      {"4111-1111-1111-1111-", true},
      {"411111111111", false},            // 12 digits
      {"4222222222222", true},            // 13 digits, Luhn valid
      {"4111111111111111\xd9\xa3", true},  // an Arabic-Indic digit is skipped, not counted
      {"41111111111111111111", false},     // 20 digits
  };
  for (const Row& row : rows) EXPECT_EQ(is_payment_card_number(row.match), row.card) << row.match;
}

TEST(ClassifyRestricted, InvalidUtf8IsSearchedNotRefused) {
  // The invalid byte in front does not stop the assignment after it from being found.
  EXPECT_EQ(classify_name("\xff password=hunter22"), "credential");
  // A lone lead byte with nothing after it must give no kind rather than an error.
  EXPECT_EQ(classify_name("\xc3"), "");
}

TEST(ClassifyRestricted, LongTextAtTheEndStillFound) {
  // Every seventh character is a blank, so the text is many short words rather than one long
  // token.
  std::string text(12000, 'a');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = ' ';
  EXPECT_EQ(classify_name(text), "");
  // The card sits after 12000 characters, so a search that gave up early in long texts would miss
  // it.
  EXPECT_EQ(classify_name(text + " 4111 1111 1111 1111"), "payment_card");
}

TEST(ClassifyRestricted, ThreadsClassifyConcurrentlyWithTheSameAnswers) {
  const auto cases = shared_cases();
  // One answer vector per thread, each written only by its own thread, so the threads share only
  // the read-only cases.
  std::vector<std::vector<std::string>> answers(6);
  {
    std::vector<std::jthread> threads;
    for (auto& out : answers) {
      threads.emplace_back([&cases, &out] {
        for (int round = 0; round < 20; ++round) {
          for (const Case& c : cases) out.push_back(classify_name(c.text));
        }
      });
    }
  }
  for (const auto& out : answers) {
    ASSERT_EQ(out.size(), cases.size() * 20);
    // Each thread pushes its answers in case order for every round, so position i belongs to case
    // i modulo the number of cases.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], cases[i % cases.size()].kind) << cases[i % cases.size()].name;
  }
}

}  // namespace
}  // namespace tallowby::restricted_data
