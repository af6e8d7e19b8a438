// Full-text search over the chunk index: the newest matching chunks first, a page at a time, each
// as a FileEntry whose content is the chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "library/store/store.h"
#include "platform/system.h"
#include "support/result.h"

namespace tallowby::library {

inline constexpr std::size_t kSearchPageSize = 10;
// A longer search keeps its first words only: each word costs a walk of its own doclist, and a
// pasted page of text would otherwise hold the index for seconds and gigabytes.
inline constexpr std::size_t kMaxSearchTerms = 20;

struct SearchAnswer {
  std::vector<FileEntry> items;
  // The chunk id to continue below, when more matches follow.
  std::optional<std::int64_t> next;
  // The words of the search, and how many of them were searched for (fewer past the cap).
  std::size_t terms_given = 0;
  std::size_t terms_used = 0;
};

// Up to kSearchPageSize matches of `query`, newest chunk first, below chunk id `after` when given.
// A query the full-text syntax accepts keeps its meaning; one it rejects is searched for as its
// words, each whitespace-separated run a quoted phrase. Only a database that cannot be opened or
// queried fails.
support::Result<SearchAnswer> search(const platform::System& system, std::string_view query,
                                     std::optional<std::int64_t> after = std::nullopt);

// The page as JSON: {"items": [FileEntry...], "next": chunk id or null, "terms_given", "terms_used"}.
support::OrderedJson to_json(const SearchAnswer& answer);

}  // namespace tallowby::library
