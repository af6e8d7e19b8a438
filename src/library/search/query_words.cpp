// The index's own tokenizer, reached through the full-text extension's API, splits the search.
#include "library/search/query_words.h"

#include <memory>

#include "support/text.h"

namespace tallowby::library {

using support::fail;

namespace {

// The extension's API pointer, handed out by `SELECT fts5(?1)` with a bound pointer.
support::Result<fts5_api*> full_text_api(support::sqlite::Database& db) {
  // The extension's API struct is reached only by having SQLite write it into a pointer bound
  // under the type name "fts5_api_ptr"; the step's result goes unchecked because a pointer still
  // null afterwards is what marks failure.
  auto stmt = db.prepare("SELECT fts5(?1)");
  if (!stmt) return fail(stmt.error());
  fts5_api* api = nullptr;
  stmt->bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr");
  (void)stmt->step();
  if (!api) return fail("The full-text tokenizer is not available.");
  return api;
}

bool only_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!support::is_white_space(support::next_scalar(text, pos))) return false;
  }
  return true;
}

struct Quoting {
  std::string_view text;
  std::size_t cap;
  QuotedWords out;
  std::size_t run_end = 0;  // byte after the last kept token
  bool in_run = false;

  // Ends the open phrase; a `*` right after its last token becomes ` *` after the closing quote, a
  // prefix search on the phrase, so `git*` gives `"git" *`.
  void close_run() {
    if (!in_run) return;
    out.expression += '"';
    if (run_end < text.size() && text[run_end] == '*') out.expression += " *";
    in_run = false;
  }

  void add(std::string_view token, std::size_t start, std::size_t end) {
    ++out.count;
    // Past the cap a token is still counted but kept nowhere, so `count` exceeds `kept`.
    if (out.kept == cap) return;
    ++out.kept;
    // A token joins the open phrase only when the bytes since the last kept token hold something
    // besides whitespace: `github.com` gives `"github com"`, `github com` gives `"github" "com"`.
    const bool joined = in_run && start >= run_end && !only_white_space(text.substr(run_end, start - run_end));
    if (!joined) {
      close_run();
      if (!out.expression.empty()) out.expression += ' ';
      out.expression += '"';
      in_run = true;
    } else {
      out.expression += ' ';
    }
    // Quotes inside a token are doubled, the escape a quoted full-text string uses.
    for (char c : token) {
      out.expression += c;
      if (c == '"') out.expression += '"';
    }
    run_end = end;
  }
};

int on_token(void* context, int flags, const char* token, int length, int start, int end) {
  // Colocated tokens share the previous token's position and are skipped, adding nothing to the
  // count or the expression.
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  static_cast<Quoting*>(context)->add(std::string_view(token, static_cast<std::size_t>(length)),
                                      static_cast<std::size_t>(start), static_cast<std::size_t>(end));
  return SQLITE_OK;
}

}  // namespace

support::Result<QuotedWords> quote_words(support::sqlite::Database& db, std::string_view text, std::size_t cap) {
  auto api = full_text_api(db);
  if (!api) return fail(api.error());
  void* user_data = nullptr;
  fts5_tokenizer tokenizer{};
  if ((*api)->xFindTokenizer(*api, "unicode61", &user_data, &tokenizer) != SQLITE_OK) {
    return fail("The full-text tokenizer is not available.");
  }
  Fts5Tokenizer* made = nullptr;
  if (tokenizer.xCreate(user_data, nullptr, 0, &made) != SQLITE_OK)
    return fail("The full-text tokenizer is not available.");
  // The tokenizer is freed with its own `xDelete` on every return below.
  std::unique_ptr<Fts5Tokenizer, decltype(tokenizer.xDelete)> owned(made, tokenizer.xDelete);
  // `xTokenize` takes an int length, so longer text is cut to fit.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
  Quoting quoting{text, cap, {}};
  const int rc = tokenizer.xTokenize(owned.get(), &quoting, FTS5_TOKENIZE_QUERY, text.data(),
                                     static_cast<int>(text.size()), on_token);
  if (rc != SQLITE_OK) return fail("The full-text tokenizer could not read the search.");
  // The last phrase is still open when tokenizing ends.
  quoting.close_run();
  return std::move(quoting.out);
}

}  // namespace tallowby::library
