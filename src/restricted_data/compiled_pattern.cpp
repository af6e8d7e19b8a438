// Each thread keeps its own match data and JIT stack, so concurrent searches share nothing
// writable and none allocates per call.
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

}  // namespace

CompiledPattern::CompiledPattern(std::string_view pattern, std::uint32_t extra_options) {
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

bool CompiledPattern::search(std::string_view text) const {
  return any_match(text, [](std::string_view) { return true; });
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
