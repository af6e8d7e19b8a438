// Collecting the library's clips that may go into an AI Access snapshot, as sync items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_access/sync_upload.h"
#include "platform/system.h"
#include "support/result.h"

namespace tallowby::ai_access {

inline constexpr std::string_view kClipItemsFailure = "Could not collect eligible clips. Sync was not started.";

struct ClipItemScopes {
  std::vector<std::string> favorite_paths;
  bool include_favorites = false;
  bool include_other = false;
  std::optional<std::int64_t> other_since;  // seconds; absent means no bound
};

// Clip rows newest first, each as a SyncItem when it falls into a chosen scope. Reads only.
support::Result<std::vector<SyncItem>> get_ai_access_clip_items(const platform::System& system,
                                                                const ClipItemScopes& scopes);

}  // namespace tallowby::ai_access
