// The sensitive-cleanup scan, one page of clips at a time: each clip reviewed where it is read,
// and only the review items answered, so that the page never holds the library.
#pragma once

#include <cstddef>
#include <string>

#include "platform/system.h"
#include "support/result.h"

namespace tallowby::library {

struct ScanPageRequest {
  std::string after;  // the last path of the previous page; empty for the first
  std::size_t limit = 1;
};

// Up to `limit` clips in path order after `after`, reviewed, as JSON {"items": [{"path", "mtime",
// "category", "reason", "displayLine", "maskedLine"}...] in path order, "scanned": clips read,
// "total": clips stored, on the first page only (null after), "next": the path to continue
// after, or null at the end}. The rows are
// the whole list's: unreadable ones are skipped as there.
support::Result<std::string> scan_sensitive_page_json(const platform::System& system, const ScanPageRequest& request);

}  // namespace tallowby::library
