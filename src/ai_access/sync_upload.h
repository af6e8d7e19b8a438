// Uploading the AI Access snapshot: validation, the plan of batch and chunk requests that keeps
// every request body within the limit, the request writers, the retried posts and the commit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai_access/errors.h"
#include "ai_access/responses.h"
#include "ai_access/service.h"
#include "ai_access/service_access.h"
#include "platform/digests.h"
#include "support/json.h"
#include "support/runtime.h"

namespace tallowby::ai_access {

struct SyncItem {
  std::string local_item_id;
  std::string item_type;
  std::string title;
  std::string content;
  std::string source_label;
  std::int64_t local_created_at = 0;
  std::int64_t mtime = 0;
  bool is_favorite = false;
  std::string sync_reason;
  bool archived = false;
  bool operator==(const SyncItem&) const = default;
};

// From an object with the ten keys (one of them holding the repeat mark of a strict reading is
// refused), or an array of the ten values in declared order; the error is the reader's
// description of the problem.
support::Result<SyncItem> sync_item_from_json(const support::Json& value);
support::Result<std::vector<SyncItem>> sync_items_from_json(const support::Json& value);
// The record with its keys in declared order, as a command result.
support::OrderedJson to_json(const SyncItem& item);

// Constants of the plan.
inline constexpr std::size_t kSyncRequestLimit = 4'000'000;
// Stands in for every count and index not yet known when sizes are estimated (20 digits).
inline constexpr std::uint64_t kEstimateNumber = UINT64_MAX;
inline constexpr std::uint64_t kTransportVersion = 2;

AiStatus validate_sync_items(const std::vector<SyncItem>& items);
bool looks_like_local_path(std::string_view text);
// 16 random bytes in base64url; `service_unavailable` when the generator fails.
AiResult<std::string> new_sync_generation(platform::System& system);
// Base64url of the text's SHA-256: 43 characters.
std::string digest_base64url(const platform::Digests& digests, std::string_view text);

struct SyncBatch {
  std::vector<std::size_t> items;  // positions in the snapshot, in order
};
struct SyncChunkedItem {
  std::size_t item;
  support::Json item_without_content;
  std::string item_digest;
  std::vector<std::string_view> pieces;  // views into the item's content, in order
};
using SyncPlanEntry = std::variant<SyncBatch, SyncChunkedItem>;

AiResult<std::vector<SyncPlanEntry>> build_sync_snapshot(const platform::Digests& digests,
                                                         const std::vector<SyncItem>& items, std::string_view run_name,
                                                         std::size_t limit = kSyncRequestLimit);

// The item as a request member: ten members in ascending order of their names.
support::Json sync_item_request_object(const SyncItem& item);

struct SyncChunk {
  std::uint64_t chunk_count;
  std::uint64_t chunk_index;
  std::string_view content;
  const support::Json& item;  // without its content
  std::string_view item_digest;
};

support::Json build_sync_batch_request(std::uint64_t batch_count, std::uint64_t batch_index,
                                       std::uint64_t expected_item_count, support::Json items,
                                       std::string_view run_name);
support::Json build_sync_chunk_request(const platform::Digests& digests, std::uint64_t batch_count,
                                       std::uint64_t batch_index, std::uint64_t expected_item_count,
                                       const SyncChunk& chunk, std::string_view run_name);
support::Json build_sync_commit_request(std::uint64_t batch_count, std::uint64_t expected_item_count,
                                        std::string_view run_name);
// The compact bytes, or `sync_request_too_large` when they pass the limit.
AiResult<std::string> serialize_sync_request(const support::Json& request, std::size_t limit = kSyncRequestLimit);

// One request of a run, written out, with what its answer must report.
struct SyncStep {
  enum class Kind { batch, chunk, commit };
  Kind kind;
  std::uint64_t expected;  // the batch's item count, or the item's chunk count
  AiResult<std::string> body;
};

// Writes the requests of a plan one at a time, in order, the commit last.
class SyncRequestWriter {
 public:
  SyncRequestWriter(const platform::Digests& digests, const std::vector<SyncItem>& items,
                    const std::vector<SyncPlanEntry>& plan, std::string_view run_name)
      : digests_(digests), items_(items), plan_(plan), run_name_(run_name) {}
  std::optional<SyncStep> next();

 private:
  const platform::Digests& digests_;
  const std::vector<SyncItem>& items_;
  const std::vector<SyncPlanEntry>& plan_;
  std::string_view run_name_;
  std::size_t entry_ = 0;
  std::size_t chunk_ = 0;
  bool committed_ = false;
};

support::Task<AiResult<support::SecureBuffer>> post_ai_access_sync(ServiceAccess access, ServiceClient& client,
                                                                   const support::SecureString& credential,
                                                                   const std::string& body);

support::Task<AiResult<SyncResult>> sync_ai_access(ServiceAccess access, std::vector<SyncItem> items);

}  // namespace tallowby::ai_access
