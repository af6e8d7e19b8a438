// A PCRE2 pattern compiled once in Unicode mode (UTF + UCP, JIT where the platform has it) and
// searched from any number of threads, each search with scratch space of its own.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tallowby::restricted_data {

// `pattern` with \w, \W, \b and \B written out so that a word character is any Unicode word
// character: letters, numbers, combining marks (Mn, Mc, Me), connector punctuation and the
// zero-width joiners; a boundary lies between such a character and any other or the text's end.
std::string with_unicode_words(std::string_view pattern);

class CompiledPattern {
 public:
  // Compiles `pattern`, its word classes as with_unicode_words makes them, with UTF, UCP and
  // `extra_options`; a pattern that does not compile is a programming error and throws
  // std::logic_error.
  explicit CompiledPattern(std::string_view pattern, std::uint32_t extra_options = 0);

  // True when the pattern matches anywhere in `text`, which must be valid UTF-8.
  bool search(std::string_view text) const;

  // True when a match begins at or after byte `offset` of `text` (valid UTF-8, `offset` on a
  // character's first byte); look-behinds still see the text before it. Compiled with
  // PCRE2_ANCHORED, only a match beginning at `offset` counts. A search the engine cannot finish
  // answers true.
  bool search_from(std::string_view text, std::size_t offset) const;

  // Calls `visit` with each non-overlapping match, leftmost first, until it returns true;
  // answers whether one did. `text` must be valid UTF-8. A search the engine cannot finish
  // (resource limits) answers true.
  bool any_match(std::string_view text, const std::function<bool(std::string_view)>& visit) const;

 private:
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  std::unique_ptr<pcre2_code, CodeFree> code_;
};

}  // namespace tallowby::restricted_data
