// The review rules written out as plain scans over the clip's characters: each is the page's
// regular expression read literally (ASCII classes and case where the page's are ASCII, the
// page's white space where it trims or tests \s), so both answer alike, and a clip costs one or
// two passes beside the restricted-data patterns.
#include "restricted_data/review_item.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "restricted_data/classifier.h"
#include "support/text.h"

namespace tallowby::restricted_data {

namespace {

using Text = std::u32string;
using View = std::u32string_view;

constexpr std::size_t kLongClipChars = 240;
constexpr std::size_t kBlockLineLimit = 1200;
constexpr double kEntropyMinBits = 3.65;
constexpr std::size_t kKeptDecodedChars = 1 << 18;

// The page's white space: what String.prototype.trim removes and \s matches.
bool is_page_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}
bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_alpha(char32_t c) { return is_lower(c) || is_upper(c); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_alnum(char32_t c) { return is_alpha(c) || is_digit(c); }
bool is_ascii_word(char32_t c) { return is_alnum(c) || c == '_'; }
// What the page's "." never matches.
bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }
char32_t ascii_lower(char32_t c) { return is_upper(c) ? c + ('a' - 'A') : c; }

// Into `out`, whose memory is kept from clip to clip: a scan allocates nothing per clip here.
void decode_into(std::string_view utf8, Text& out) {
  out.resize(utf8.size());  // at most one scalar per byte
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      out[n++] = byte;
      ++pos;
    } else {
      out[n++] = support::next_scalar(utf8, pos);
    }
  }
  out.resize(n);
}

std::string encode(View text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) support::append_utf8(out, c);
  return out;
}

// trim on the encoded text: the same characters, never a copy.
std::string_view trim_utf8(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_page_space(support::next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t next = lead;
    if (!is_page_space(support::next_scalar(text, next))) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

View trim(View text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_page_space(text[begin])) ++begin;
  while (end > begin && is_page_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Control characters other than tab, line feed and carriage return become blanks.
Text blank_controls(View text) {
  Text out(text);
  for (char32_t& c : out) {
    if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) c = ' ';
  }
  return out;
}

Text clean_review_text(View text) { return Text(trim(blank_controls(text))); }

template <class Pred>
bool any_of(View text, Pred pred) {
  return std::any_of(text.begin(), text.end(), pred);
}
template <class Pred>
bool all_of(View text, Pred pred) {
  return std::all_of(text.begin(), text.end(), pred);
}

bool has_line_break(View text) { return any_of(text, [](char32_t c) { return c == '\r' || c == '\n'; }); }
bool has_space(View text) { return any_of(text, is_page_space); }

// ASCII letters compared without case, as the page's patterns without the u flag do.
bool starts_with_ascii_ci(View text, std::size_t pos, std::string_view literal) {
  if (text.size() - std::min(pos, text.size()) < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (ascii_lower(text[pos + i]) != static_cast<char32_t>(literal[i])) return false;
  }
  return true;
}
bool starts_with(View text, std::size_t pos, std::string_view literal) {
  if (text.size() - std::min(pos, text.size()) < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (text[pos + i] != static_cast<char32_t>(literal[i])) return false;
  }
  return true;
}

std::size_t skip_spaces(View text, std::size_t pos) {
  while (pos < text.size() && is_page_space(text[pos])) ++pos;
  return pos;
}

// The length the page counts with "." and "{n,}": UTF-16 code units.
std::size_t utf16_length(View text) {
  std::size_t n = 0;
  for (const char32_t c : text) n += c > 0xFFFF ? 2 : 1;
  return n;
}

// ---- URL and address forms ----

// /^[A-Za-z][A-Za-z0-9+.-]*:\/\//
bool has_scheme(View text) {
  if (text.empty() || !is_alpha(text[0])) return false;
  std::size_t i = 1;
  while (i < text.size() && (is_alnum(text[i]) || text[i] == '+' || text[i] == '.' || text[i] == '-')) ++i;
  return starts_with(text, i, "://");
}

bool is_url_like(View text) {
  if (has_scheme(text)) return true;
  // /^www\.\S*\.\S*$/i
  if (starts_with_ascii_ci(text, 0, "www.")) {
    const View rest = text.substr(4);
    if (!has_space(rest) && rest.find(U'.') != View::npos) return true;
  }
  // /^[^\s@/]+\.[A-Za-z]{2,}(?:\/[^\s@]*)?$/ and no "=" or ":"
  if (any_of(text, [](char32_t c) { return c == '=' || c == ':'; })) return false;
  const std::size_t slash = std::min(text.find(U'/'), text.size());
  const View host = text.substr(0, slash);
  const View path = text.substr(slash);
  if (any_of(host, [](char32_t c) { return is_page_space(c) || c == '@'; })) return false;
  if (any_of(path, [](char32_t c) { return is_page_space(c) || c == '@'; })) return false;
  const std::size_t dot = host.rfind(U'.');
  if (dot == View::npos || dot == 0) return false;
  const View top = host.substr(dot + 1);
  return top.size() >= 2 && all_of(top, is_alpha);
}

// /^[^\s@]+@[^\s@]+\.[^\s@]+$/
bool is_email_like(View text) {
  if (has_space(text)) return false;
  const std::size_t at = text.find(U'@');
  if (at == View::npos || at == 0 || text.find(U'@', at + 1) != View::npos) return false;
  const View domain = text.substr(at + 1);
  if (domain.size() < 3) return false;
  return domain.substr(1, domain.size() - 2).find(U'.') != View::npos;
}

// ---- key forms ----

enum class Chars { alnum, alnum_underscore, alnum_underscore_dash, alnum_dash, upper_digit };

bool in_class(Chars set, char32_t c) {
  switch (set) {
    case Chars::alnum: return is_alnum(c);
    case Chars::alnum_underscore: return is_ascii_word(c);
    case Chars::alnum_underscore_dash: return is_ascii_word(c) || c == '-';
    case Chars::alnum_dash: return is_alnum(c) || c == '-';
    case Chars::upper_digit: return is_upper(c) || is_digit(c);
  }
  return false;
}

// Each vendor's published prefix, an optional first character of its own class, then the body.
struct KeyForm {
  std::string_view prefix;
  std::optional<Chars> first;
  Chars body;
  std::size_t min_body;
};
constexpr std::array<KeyForm, 10> kKeyForms = {{
    {"sk-", Chars::alnum, Chars::alnum_underscore_dash, 8},
    {"ghp_", std::nullopt, Chars::alnum_underscore, 10},
    {"github_pat_", std::nullopt, Chars::alnum_underscore, 20},
    {"xoxb-", std::nullopt, Chars::alnum_dash, 10},
    {"AKIA", std::nullopt, Chars::upper_digit, 12},
    {"ASIA", std::nullopt, Chars::upper_digit, 12},
    {"AIza", std::nullopt, Chars::alnum_underscore_dash, 10},
    {"glpat-", std::nullopt, Chars::alnum_underscore_dash, 10},
    {"hf_", std::nullopt, Chars::alnum, 10},
    {"shpat_", std::nullopt, Chars::alnum, 10},
}};

// The key form at `pos`, its length; 0 when none is there.
std::size_t key_form_at(View text, std::size_t pos) {
  for (const KeyForm& form : kKeyForms) {
    if (!starts_with(text, pos, form.prefix)) continue;
    std::size_t i = pos + form.prefix.size();
    if (form.first) {
      if (i >= text.size() || !in_class(*form.first, text[i])) continue;
      ++i;
    }
    const std::size_t body = i;
    while (i < text.size() && in_class(form.body, text[i])) ++i;
    if (i - body >= form.min_body) return i - pos;
  }
  return 0;
}

constexpr std::array<bool, 128> kBeginsKeyForm = [] {
  std::array<bool, 128> out{};
  for (const KeyForm& form : kKeyForms) out[static_cast<unsigned char>(form.prefix[0])] = true;
  return out;
}();

bool begins_key_form(char32_t c) { return c < kBeginsKeyForm.size() && kBeginsKeyForm[c]; }

// The first key form after an ASCII word boundary: every prefix begins with a word character.
std::optional<View> key_prefix(View text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (!begins_key_form(text[pos]) || (pos > 0 && is_ascii_word(text[pos - 1]))) continue;
    if (const std::size_t length = key_form_at(text, pos)) return text.substr(pos, length);
  }
  return std::nullopt;
}

// /^[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}$/
bool is_jwt_like(View text) {
  std::size_t parts = 0;
  std::size_t run = 0;
  for (const char32_t c : text) {
    if (c == '.') {
      if (run < 8 || ++parts == 3) return false;
      run = 0;
    } else if (in_class(Chars::alnum_underscore_dash, c)) {
      ++run;
    } else {
      return false;
    }
  }
  return parts == 2 && run >= 8;
}

// /-----BEGIN (?:[A-Z]+ )*PRIVATE KEY-----/
bool has_private_key_begin(View text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "PRIVATE KEY-----";
  for (std::size_t at = 0; (at = text.find(U"-----BEGIN ", at)) != View::npos; ++at) {
    std::size_t q = at + kBegin.size();
    for (;;) {
      if (starts_with(text, q, kEnd)) return true;
      std::size_t word = q;
      while (word < text.size() && is_upper(text[word])) ++word;
      if (word == q || word >= text.size() || text[word] != ' ') break;
      q = word + 1;
    }
  }
  return false;
}

// /authorization:\s*bearer\s+(\S+)/i: the token.
std::optional<View> bearer_in_line(View line) {
  constexpr std::string_view kHeader = "authorization:";
  for (std::size_t at = 0; at + kHeader.size() <= line.size(); ++at) {
    if (!starts_with_ascii_ci(line, at, kHeader)) continue;
    const std::size_t word = skip_spaces(line, at + kHeader.size());
    if (!starts_with_ascii_ci(line, word, "bearer")) continue;
    const std::size_t gap = word + 6;
    const std::size_t token = skip_spaces(line, gap);
    if (token == gap) continue;
    std::size_t end = token;
    while (end < line.size() && !is_page_space(line[end])) ++end;
    if (end > token) return line.substr(token, end - token);
  }
  return std::nullopt;
}

// /^authorization:\s*bearer\s+(.{10,})$/is: the trimmed token.
std::optional<View> bearer_whole(View text) {
  if (!starts_with_ascii_ci(text, 0, "authorization:")) return std::nullopt;
  const std::size_t word = skip_spaces(text, 14);
  if (!starts_with_ascii_ci(text, word, "bearer")) return std::nullopt;
  const View rest = text.substr(word + 6);
  // At least one blank, and ten units after the blanks the group may leave it.
  if (rest.empty() || !is_page_space(rest[0]) || utf16_length(rest) < 11) return std::nullopt;
  return trim(rest);
}

// ---- assignments ----

bool is_name_char(char32_t c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

bool names_a_secret(View name) {
  std::string lower;
  for (const char32_t c : name) lower.push_back(static_cast<char>(ascii_lower(c)));
  constexpr std::string_view kWords[] = {"password", "passwd",     "pwd",        "token",      "apikey",    "secret",
                                         "api_key",  "api-key",    "accesskey",  "access_key", "access-key"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// /^([A-Za-z0-9._-]+)[ \t]*[:=][ \t]*(.*)$/ with a secret's name: the trimmed value, 3 or more.
std::optional<View> secret_assignment(View line) {
  std::size_t i = 0;
  while (i < line.size() && is_name_char(line[i])) ++i;
  if (i == 0) return std::nullopt;
  const View name = line.substr(0, i);
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || (line[i] != ':' && line[i] != '=')) return std::nullopt;
  const View rest = line.substr(i + 1);
  if (any_of(rest, is_line_terminator) || !names_a_secret(name)) return std::nullopt;
  const View value = trim(rest);
  if (value.size() < 3) return std::nullopt;
  return value;
}

// ---- masking ----

Text stars(std::size_t n) { return Text(n, U'*'); }

Text mask_secret(View secret) {
  const View text = trim(secret);
  const std::size_t n = text.size();
  if (n == 0) return {};
  if (all_of(text, is_digit)) return stars(std::min<std::size_t>(12, std::max<std::size_t>(4, n)));
  if (n <= 4) return stars(n);
  if (n <= 10) return Text(1, text[0]) + U"***" + Text(1, text[n - 1]);
  if (n <= 20) return Text(text.substr(0, 2)) + U"******" + Text(text.substr(n - 2));
  return Text(text.substr(0, 4)) + U"********" + Text(text.substr(n - 4));
}

Text masked_line(View display_line, View secret) {
  const Text line = clean_review_text(display_line);
  const View part = trim(secret);
  if (!part.empty()) {
    if (const std::size_t at = line.find(part); at != Text::npos) {
      return line.substr(0, at) + mask_secret(part) + line.substr(at + part.size());
    }
  }
  return mask_secret(line);
}

struct Found {
  std::string_view reason;
  Text display_line;
  Text secret;
};

Found line_result(std::string_view reason, View line, View secret) { return Found{reason, Text(line), Text(secret)}; }

// ---- the tests ----

// Which of the line tests' literals the clip holds anywhere, looked for once in its UTF-8 bytes
// (ASCII letters are the same characters there): a line test whose literal the clip lacks
// cannot find anything on any of its lines.
struct LineLiterals {
  explicit LineLiterals(std::string_view utf8)
      : key_form(holds_key_form_prefix(utf8)),
        private_key(utf8.find("-----BEGIN ") != std::string_view::npos),
        header(holds_header_name(utf8)) {}

  // Every key form's prefix holds one of these bytes, which are rare in most text: each place
  // one stands is where the prefixes holding it are tried, three passes in place of ten.
  static constexpr std::array<char, 3> kPrefixMarks = {'-', '_', 'A'};
  static_assert(std::all_of(kKeyForms.begin(), kKeyForms.end(), [](const KeyForm& form) {
    return form.prefix.find_first_of(std::string_view(kPrefixMarks.data(), kPrefixMarks.size())) != std::string_view::npos;
  }));

  static bool holds_key_form_prefix(std::string_view text) {
    for (const char mark : kPrefixMarks) {
      for (std::size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
        for (const KeyForm& form : kKeyForms) {
          const std::size_t k = form.prefix.find(mark);
          if (k <= at && text.substr(at - k).starts_with(form.prefix)) return true;
        }
      }
    }
    return false;
  }

  // "authorization:" in any ASCII case, found from its colon: a colon is rare in most text, and
  // looking for one byte is many times quicker than trying the name at every byte.
  static bool holds_header_name(std::string_view text) {
    constexpr std::string_view name = "authorization";
    for (std::size_t colon = text.find(':', name.size()); colon != std::string_view::npos;
         colon = text.find(':', colon + 1)) {
      const std::size_t at = colon - name.size();
      std::size_t i = 0;
      while (i < name.size() && static_cast<char>(ascii_lower(static_cast<unsigned char>(text[at + i]))) == name[i]) ++i;
      if (i == name.size()) return true;
    }
    return false;
  }

  bool key_form;
  bool private_key;
  bool header;
};

std::optional<ReviewFinding> block_test(View text, const LineLiterals& literals) {
  if (literals.private_key && has_private_key_begin(text)) {
    return ReviewFinding{"large-secret-text", "Private key block",
                         "-----BEGIN PRIVATE KEY----- ... -----END PRIVATE KEY-----",
                         "-----BEGIN PRIVATE KEY----- ... [masked]"};
  }
  std::optional<Found> found;
  std::size_t lines = 0;
  std::size_t begin = 0;
  while (!found && begin <= text.size() && lines < kBlockLineLimit) {
    std::size_t end = text.find(U'\n', begin);
    if (end == View::npos) end = text.size();
    std::size_t cut = end;
    if (cut > begin && text[cut - 1] == '\r') --cut;
    const View line = trim(text.substr(begin, cut - begin));
    begin = end + 1;
    if (line.empty()) continue;
    ++lines;
    if (auto value = secret_assignment(line)) {
      found = line_result("Secret-like assignment line", line, *value);
    } else if (auto token = literals.header ? bearer_in_line(line) : std::nullopt) {
      found = line_result("Authorization Bearer token", line, *token);
    } else if (auto key = literals.key_form ? key_prefix(line) : std::nullopt) {
      found = line_result("API-key-like prefix", line, *key);
    } else if (is_jwt_like(line)) {
      found = line_result("JWT-like line", line, line);
    }
  }
  if (!found) return std::nullopt;
  return ReviewFinding{"large-secret-text", std::string(found->reason), encode(found->display_line),
                       encode(masked_line(found->display_line, found->secret))};
}

// The page's shannonEntropy: counts in first-seen order, summed in that order.
double shannon_entropy(View text) {
  std::vector<std::pair<char32_t, std::size_t>> counts;
  for (const char32_t c : text) {
    auto it = std::find_if(counts.begin(), counts.end(), [c](const auto& entry) { return entry.first == c; });
    if (it == counts.end()) {
      counts.emplace_back(c, 1);
    } else {
      ++it->second;
    }
  }
  double bits = 0;
  for (const auto& [c, count] : counts) {
    const double p = static_cast<double>(count) / static_cast<double>(text.size());
    bits -= p * std::log2(p);
  }
  return bits;
}

bool is_high_entropy(View text) {
  const std::size_t n = text.size();
  if (n < 16 || n > 200 || has_space(text)) return false;
  if (!any_of(text, is_alpha) || !any_of(text, is_digit)) return false;
  const int classes = int(any_of(text, is_lower)) + int(any_of(text, is_upper)) + int(any_of(text, is_digit)) +
                      int(any_of(text, [](char32_t c) { return !is_alnum(c); }));
  if (classes < 3 && n < 32) return false;
  return shannon_entropy(text) >= kEntropyMinBits;
}

std::optional<Found> one_line_test(View content) {
  const Text text = clean_review_text(content);
  if (text.empty() || has_line_break(text) || is_url_like(text) || is_email_like(text)) return std::nullopt;
  if (auto token = bearer_whole(text)) return line_result("Authorization Bearer token", text, *token);
  if (is_jwt_like(text)) return line_result("JWT-like one-line value", text, text);
  if (auto key = key_prefix(text)) return line_result("API-key-like prefix", text, *key);
  if (is_high_entropy(text)) return line_result("High-entropy one-line text", text, text);
  return std::nullopt;
}

// /^\d{4}[-/]\d{1,2}[-/]\d{1,2}$/
bool is_date_form(View text) {
  auto digits = [&](std::size_t& i, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (i < text.size() && n < most && is_digit(text[i])) ++i, ++n;
    return n >= least;
  };
  auto separator = [&](std::size_t& i) {
    if (i >= text.size() || (text[i] != '-' && text[i] != '/')) return false;
    ++i;
    return true;
  };
  std::size_t i = 0;
  return digits(i, 4, 4) && separator(i) && digits(i, 1, 2) && separator(i) && digits(i, 1, 2) && i == text.size();
}

// /^\d{1,2}:\d{2}(?::\d{2})?$/
bool is_time_form(View text) {
  std::size_t i = 0;
  std::size_t hour = 0;
  while (i < text.size() && hour < 2 && is_digit(text[i])) ++i, ++hour;
  if (hour == 0) return false;
  auto pair = [&]() {
    if (i + 3 > text.size() || text[i] != ':' || !is_digit(text[i + 1]) || !is_digit(text[i + 2])) return false;
    i += 3;
    return true;
  };
  if (!pair()) return false;
  if (i == text.size()) return true;
  return pair() && i == text.size();
}

std::optional<Found> short_test(View content) {
  const Text text = clean_review_text(content);
  const std::size_t n = text.size();
  if (text.empty() || has_line_break(text) || n < 4 || n > 80 || has_space(text)) return std::nullopt;
  if (is_url_like(text) || is_email_like(text) || is_date_form(text) || is_time_form(text)) return std::nullopt;
  if (n <= 8 && all_of(text, is_digit)) return line_result("OTP-like numeric code", text, text);
  const bool mixed = any_of(text, is_digit) || any_of(text, [](char32_t c) { return !is_alnum(c); }) ||
                     (any_of(text, is_lower) && any_of(text, is_upper));
  if (n >= 6 && any_of(text, is_alpha) && mixed) return line_result("Password-like short text", text, text);
  return std::nullopt;
}

ReviewFinding finding(std::string_view category, const Found& found) {
  return ReviewFinding{std::string(category), std::string(found.reason), encode(found.display_line),
                       encode(masked_line(found.display_line, found.secret))};
}

std::string_view kind_words(RestrictedKind kind) {
  switch (kind) {
    case RestrictedKind::credential: return "credential";
    case RestrictedKind::one_time_code: return "one time code";
    case RestrictedKind::payment_card: return "payment card";
    case RestrictedKind::government_identifier: return "government identifier";
    case RestrictedKind::medical_information: return "medical information";
  }
  return "restricted";
}

}  // namespace

std::optional<ReviewFinding> review_clip_text(std::string_view content_utf8) {
  // Ill-formed bytes read as the page reads them, each maximal ill-formed part one U+FFFD.
  if (!support::is_valid_utf8(content_utf8)) return review_clip_text(support::to_valid_utf8(content_utf8));
  thread_local Text decoded;
  // A very long clip's buffer is given back once it is reviewed, not kept by the thread.
  struct Release {
    Text& text;
    ~Release() {
      if (text.capacity() > kKeptDecodedChars) Text().swap(text);
    }
  } release{decoded};
  decode_into(content_utf8, decoded);
  const View content = trim(decoded);
  if (content.empty()) return std::nullopt;
  if (auto kind = classify_valid_utf8(trim_utf8(content_utf8))) {
    return ReviewFinding{"secret-one-line", "Restricted data: " + std::string(kind_words(*kind)),
                         "Potentially sensitive content", "[content hidden]"};
  }
  const bool multi_line = has_line_break(content);
  if (multi_line || content.size() > kLongClipChars) {
    if (auto block = block_test(content, LineLiterals(content_utf8))) return block;
  }
  if (multi_line) return std::nullopt;
  if (auto one_line = one_line_test(content)) return finding("secret-one-line", *one_line);
  if (auto short_one = short_test(content)) return finding("short-one-line", *short_one);
  return std::nullopt;
}

}  // namespace tallowby::restricted_data
