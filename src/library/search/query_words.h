// The words of a search as the full-text index reads them: counted, and quoted so that any text
// becomes a query the index accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/sqlite.h"

namespace tallowby::library {

struct QuotedWords {
  // Every token of the text, as the index's tokenizer splits it.
  std::size_t count = 0;
  // Those kept (at most the cap): the tokens of each whitespace-separated run of the text as one
  // quoted phrase, so `github.com` stays `"github com"` and finds the text it was copied from; a
  // run that ends in `*` keeps its prefix search. Empty when the text has no token.
  std::string expression;
  std::size_t kept = 0;
};

// Splits `text` with the tokenizer `chunks_fts` uses (unicode61, its default settings), keeping
// the first `cap` tokens. Fails only when the tokenizer cannot be reached.
support::Result<QuotedWords> quote_words(support::sqlite::Database& db, std::string_view text, std::size_t cap);

}  // namespace tallowby::library
