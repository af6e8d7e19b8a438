// What scoring keeps of each clip beside its row: the number of distinct features (words and
// trigrams) of the text it scores. With it, one pass over a clip's text that only looks members
// up in the seed's sets gives the exact similarity, and a clip whose size alone rules out every
// threshold open to it is not read through at all. Clips without a kept row are scored from
// their text alone, as before; the rows are written when a text clip is saved and filled for
// older clips in the background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "support/coalesced_job.h"
#include "support/managed_states.h"
#include "support/result.h"
#include "support/runtime.h"
#include "support/sqlite.h"

namespace tallowby::library {

// This build's version of the rows: the feature rules and the Unicode case mappings they use.
const std::string& clip_features_version();

// The distinct words and trigrams of `scored` (the part of a clip's text scoring looks at), or
// nullopt for a text whose short form takes part in scoring, which is scored from its text.
std::optional<std::size_t> distinct_feature_count(std::string_view scored);

// Works out and keeps the row of clip `file_id`, inside the caller's transaction.
support::Status<> store_clip_features(support::sqlite::Database& db, std::int64_t file_id);

// Deletes the row of clip `file_id`, or those of the clips `where` (a condition on `files`)
// selects, inside the caller's transaction and before the clips' own rows go: a later clip may
// get the same id.
support::Status<> delete_clip_features(support::sqlite::Database& db, std::int64_t file_id);
support::Status<> delete_clip_features(support::sqlite::Database& db, std::string_view where);

// Writes the missing rows of the library's clips, in transactions of a few hundred clips each,
// so that other writers wait at most one of them; `stop` ends it between them. The number of
// rows written.
support::Result<std::size_t> fill_clip_features(support::sqlite::Database& db, const std::stop_token& stop = {});

// The program's fill, run off the commands' thread after the library is up to date.
class ClipFeatureFill {
 public:
  explicit ClipFeatureFill(std::function<void(std::stop_token)> fill)
      : job([this, fill = std::move(fill)] { fill(stopping_.get_token()); }) {}

  // Ends a running fill after its current transaction, and every later one at once.
  void stop() { stopping_.request_stop(); }

  support::CoalescedJob job;

 private:
  std::stop_source stopping_;
};

// Starts the fill, or one more after the running one; returns at once. It waits for the
// library's update first.
void request_clip_feature_fill(support::ManagedStates& states, const platform::System& system,
                               support::Runtime& runtime);
// Blocks until no fill runs or is asked for; at once when none was asked for.
void wait_for_clip_feature_fill(support::ManagedStates& states);
// On the way out: a running fill ends after its transaction; the rest is filled at a later start.
void stop_clip_feature_fill(support::ManagedStates& states);

}  // namespace tallowby::library
