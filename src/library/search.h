// Full-text search over the chunk index: at most ten matching chunks, each as a FileEntry whose
// content is the chunk.
#pragma once

#include <string_view>
#include <vector>

#include "library/store.h"
#include "platform/system.h"
#include "support/result.h"

namespace tallowby::library {

// `query` is the full-text expression as given. A query the full-text syntax rejects answers an
// empty list; only a database that cannot be opened or queried fails.
support::Result<std::vector<FileEntry>> search(const platform::System& system, std::string_view query);

}  // namespace tallowby::library
