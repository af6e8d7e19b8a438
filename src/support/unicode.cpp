// Character properties come from utf8proc's tables, and Alphabetic from ICU's (utf8proc has no
// Other_Alphabetic); nothing here lists characters itself except the one lower-case mapping that
// utf8proc's simple mapping leaves out.
#include "support/unicode.h"

#include <unicode/uchar.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "support/text.h"

namespace tallowby::support {

namespace {

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// U+0130 is the only scalar whose unconditional full lower-case mapping is longer than one
// scalar (i followed by U+0307); utf8proc only knows the simple mapping to i.
constexpr char32_t kCapitalIWithDot = 0x130;
constexpr char32_t kCombiningDotAbove = 0x307;

}  // namespace

std::size_t lower_full(char32_t c, char32_t (&out)[kMaxLowerScalars]) {
  if (c < 0x80) {
    out[0] = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return 1;
  }
  if (c == kCapitalIWithDot) {
    out[0] = 'i';
    out[1] = kCombiningDotAbove;
    return 2;
  }
  out[0] = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return 1;
}

void append_lower_full(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  char32_t lower[kMaxLowerScalars];
  const std::size_t n = lower_full(c, lower);
  for (std::size_t i = 0; i < n; ++i) append_utf8(out, lower[i]);
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_lower_full(out, next_scalar(text, pos));
  return out;
}

std::string_view lower_case_unicode_version() { return utf8proc_unicode_version(); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

bool is_alphabetic(char32_t c) {
  // Letters and letter numbers, and the marks that are parts of letters (the vowel signs of
  // Indic scripts and Thai); the general categories alone would cut words at each such sign.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string to_nfkc(std::string_view text) {
  // utf8proc wants a NUL-terminated string and refuses ill-formed UTF-8 (and embedded NULs
  // would end it early), so go through utf8proc_map with an explicit length on valid text.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
  utf8proc_uint8_t* mapped = nullptr;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                          static_cast<utf8proc_ssize_t>(valid.size()), &mapped, options);
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(mapped);
  if (n < 0 || !owned) return valid;
  return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(n));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    if (is_white_space(next_scalar(text, pos))) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace tallowby::support
