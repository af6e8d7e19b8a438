// Each thread keeps its own match data and JIT stack, so concurrent searches share nothing
// writable and none allocates per call. Word characters and word boundaries are spelled out
// before compiling: PCRE2's own \w, even in UCP mode, leaves out combining marks and connector
// punctuation, so words of Indic scripts or with decomposed accents fell apart at every mark.
#include "restricted_data/compiled_pattern.h"

#include <stdexcept>
#include <string>

namespace tallowby::restricted_data {

namespace {

// The bounded repetitions of the patterns need more than PCRE2's default 32 KiB JIT stack on
// long texts; with too little, a search would fail instead of answering.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

struct Scratch {
  Scratch()
      : match_data(pcre2_match_data_create(1, nullptr)),
        context(pcre2_match_context_create(nullptr)),
        jit_stack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (!match_data || !context) throw std::bad_alloc();
    if (jit_stack) pcre2_jit_stack_assign(context.get(), nullptr, jit_stack.get());
  }
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context;
  std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack;
};

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

// A Unicode word character: letters, numbers, marks, connector punctuation and the two joiners.
constexpr std::string_view kWordClassItems = R"(\p{L}\p{N}\p{M}\p{Pc}\x{200C}\x{200D})";

}  // namespace

std::string with_unicode_words(std::string_view pattern) {
  const std::string items(kWordClassItems);
  const std::string word = "[" + items + "]";
  const std::string not_word = "[^" + items + "]";
  // Conditionals look behind once, where two alternatives would look twice.
  const std::string boundary = "(?(?<=" + word + ")(?!" + word + ")|(?=" + word + "))";
  const std::string not_boundary = "(?(?<=" + word + ")(?=" + word + ")|(?!" + word + "))";
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 'Q') {
        // Quoted text runs to \E and is copied as it stands.
        const std::size_t end = pattern.find("\\E", i);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i - 1, stop - (i - 1)));
        i = stop - 1;
      } else if (e == 'w') {
        out += in_class ? items : word;
      } else if (!in_class && e == 'W') {
        out += not_word;
      } else if (!in_class && e == 'b') {
        out += boundary;
      } else if (!in_class && e == 'B') {
        out += not_boundary;
      } else if (in_class && e == 'W') {
        throw std::logic_error("\\W inside a character class cannot be spelled out");
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' first in the class (after an optional '^') is a literal.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

CompiledPattern::CompiledPattern(std::string_view written, std::uint32_t extra_options) {
  const std::string pattern = with_unicode_words(written);
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_UTF | PCRE2_UCP | extra_options, &error, &offset, nullptr));
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("pattern does not compile at " + std::to_string(offset) + ": " +
                           reinterpret_cast<const char*>(message));
  }
  // Without JIT support PCRE2 interprets the pattern; the answers are the same.
  (void)pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
}

bool CompiledPattern::search(std::string_view text) const { return search_from(text, 0); }

bool CompiledPattern::search_from(std::string_view text, std::size_t offset) const {
  Scratch& scratch = thread_scratch();
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(code_.get(), subject, text.size(), offset, PCRE2_NO_UTF_CHECK, scratch.match_data.get(),
                       scratch.context.get());
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    rc = pcre2_match(code_.get(), subject, text.size(), offset, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
                     scratch.match_data.get(), scratch.context.get());
  }
  return rc != PCRE2_ERROR_NOMATCH;
}

bool CompiledPattern::any_match(std::string_view text, const std::function<bool(std::string_view)>& visit) const {
  Scratch& scratch = thread_scratch();
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE start = 0;
  while (start <= text.size()) {
    int rc = pcre2_match(code_.get(), subject, text.size(), start, PCRE2_NO_UTF_CHECK, scratch.match_data.get(),
                         scratch.context.get());
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
      // The JIT ran out of stack: the interpreter keeps its frames on the heap.
      rc = pcre2_match(code_.get(), subject, text.size(), start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
                       scratch.match_data.get(), scratch.context.get());
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // A search the engine cannot finish counts as a hit: doubt must never let restricted text through.
    if (rc < 0) return true;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.match_data.get());
    const PCRE2_SIZE begin = ovector[0];
    const PCRE2_SIZE end = ovector[1];
    if (visit(text.substr(begin, end - begin))) return true;
    if (end > begin) {
      start = end;
    } else {
      // An empty match: step over one whole scalar so the next search starts on a boundary.
      start = end + 1;
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
  }
  return false;
}

}  // namespace tallowby::restricted_data
