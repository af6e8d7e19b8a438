// The snapshot upload: items are checked first, the plan is made before the first request, and
// the requests go out one after another, each tried up to three times, before the commit.
#include "ai_access/sync_upload.h"

#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "support/crypto.h"
#include "support/json_text.h"
#include "support/text.h"

namespace tallowby::ai_access {

using support::fail;
using support::Json;
using support::Task;

// --- reading items ----------------------------------------------------------------------------

namespace {

// Position matters: index i here is case i in read_field, and an array-form item must give its ten
// values in this order.
constexpr const char* kItemFields[] = {"local_item_id", "item_type",   "title",      "content", "source_label",
                                       "local_created_at", "mtime",   "is_favorite", "sync_reason", "archived"};
constexpr std::size_t kItemFieldCount = std::size(kItemFields);

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + support::describe_json_value(value) + ", expected " + std::string(expected);
}

support::Status<> read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return support::ok();
}

// Signed integers pass as they are; an unsigned one only up to INT64_MAX, e.g. 9223372036854775807
// is read but 9223372036854775808 fails as an invalid value, while floats, strings and others fail
// as an invalid type.
support::Status<> read_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return support::ok();
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return support::ok();
  }
  return fail(v.is_number_unsigned() ? "invalid value: " + support::describe_json_value(v) + ", expected i64"
                                     : invalid_type(v, "i64"));
}

support::Status<> read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return support::ok();
}

support::Status<> read_field(std::size_t index, const Json& v, SyncItem& item) {
  switch (index) {
    case 0: return read_text(v, item.local_item_id);
    case 1: return read_text(v, item.item_type);
    case 2: return read_text(v, item.title);
    case 3: return read_text(v, item.content);
    case 4: return read_text(v, item.source_label);
    case 5: return read_i64(v, item.local_created_at);
    case 6: return read_i64(v, item.mtime);
    case 7: return read_bool(v, item.is_favorite);
    case 8: return read_text(v, item.sync_reason);
    // Index 9 reads archived; callers only pass indexes 0 to 9.
    default: return read_bool(v, item.archived);
  }
}

}  // namespace

// Both the array form and the object form are accepted; in the object form extra members are
// ignored, and only a missing or repeated field fails.
support::Result<SyncItem> sync_item_from_json(const Json& value) {
  SyncItem item;
  if (value.is_array()) {
    // E.g. a nine-element array fails with "invalid length 9".
    if (value.size() != kItemFieldCount) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct SyncItem with 10 elements");
    }
    for (std::size_t i = 0; i < kItemFieldCount; ++i) {
      if (auto read = read_field(i, value[i], item); !read) return fail(read.error());
    }
    return item;
  }
  if (!value.is_object()) return fail(invalid_type(value, "struct SyncItem"));
  for (std::size_t i = 0; i < kItemFieldCount; ++i) {
    auto it = value.find(kItemFields[i]);
    if (it == value.end()) return fail(std::string("missing field `") + kItemFields[i] + "`");
    if (support::is_repeated_key(*it)) return fail(std::string("duplicate field `") + kItemFields[i] + "`");
    if (auto read = read_field(i, *it, item); !read) return fail(read.error());
  }
  return item;
}

// The first bad entry ends the whole read; no partial list is returned.
support::Result<std::vector<SyncItem>> sync_items_from_json(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<SyncItem> items;
  items.reserve(value.size());
  for (const Json& entry : value) {
    auto item = sync_item_from_json(entry);
    if (!item) return fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// OrderedJson keeps insertion order, so members come out in SyncItem field order, unlike the
// sorted sync_item_request_object.
support::OrderedJson to_json(const SyncItem& item) {
  support::OrderedJson out = support::OrderedJson::object();
  out["local_item_id"] = item.local_item_id;
  out["item_type"] = item.item_type;
  out["title"] = item.title;
  out["content"] = item.content;
  out["source_label"] = item.source_label;
  out["local_created_at"] = item.local_created_at;
  out["mtime"] = item.mtime;
  out["is_favorite"] = item.is_favorite;
  out["sync_reason"] = item.sync_reason;
  out["archived"] = item.archived;
  return out;
}

// --- validation -------------------------------------------------------------------------------

namespace {

// Both limits count scalars through scalar_count, not bytes.
constexpr std::size_t kIdentifierMaxChars = 240;
constexpr std::size_t kLabelMaxChars = 500;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must already be lowercase, since only the text's characters are folded.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Saved prompts must carry sync_reason "saved_prompt", and clips "favorite" or "other" in
// agreement with is_favorite; any other item type fails.
bool scope_matches(const SyncItem& item) {
  if (item.item_type == "saved_prompt") return item.sync_reason == "saved_prompt";
  if (item.item_type == "clip") return item.sync_reason == (item.is_favorite ? "favorite" : "other");
  return false;
}

std::string_view skip_leading_white_space(std::string_view text) {
  const std::string_view trimmed = support::trim_white_space(text);
  // The offset of the trimmed view within text is where the leading white space ends; all-white
  // text gives an empty view at its end.
  return text.substr(trimmed.empty() ? text.size() : static_cast<std::size_t>(trimmed.data() - text.data()));
}

}  // namespace

namespace {

struct TypeAndIdHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    const std::hash<std::string_view> hash;
    // A collision only costs a comparison, since the set still compares both strings of the pair.
    return hash(key.first) * 31 + hash(key.second);
  }
};

}  // namespace

// Matches a "\\" prefix, a drive letter followed by ":" and a slash or backslash, the roots /etc,
// /home and /users alone or followed by "/" in any ASCII case, and a leading "file:"; e.g.
// "/Home/x" matches, "/homes" does not.
bool looks_like_local_path(std::string_view text) {
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') return true;
  const bool letter = !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (text.size() >= 3 && letter && text[1] == ':' && (text[2] == '/' || text[2] == '\\')) return true;
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  for (std::string_view root : {"/etc", "/home", "/users"}) {
    if (lower == root || lower.rfind(std::string(root) + "/", 0) == 0) return true;
  }
  return lower.rfind("file:", 0) == 0;
}

AiStatus validate_sync_items(const std::vector<SyncItem>& items) {
  // The (type, id) pairs of the items before the current one: every one of them passed all rules.
  std::unordered_set<std::pair<std::string_view, std::string_view>, TypeAndIdHash> seen;
  seen.reserve(items.size());
  for (const SyncItem& item : items) {
    // Rules run in this order and the first one broken decides the error, e.g. a blank id is
    // invalid_item even if the title is also too long.
    if (support::trim_white_space(item.local_item_id).empty()) return fail(invalid_item());
    if (support::trim_white_space(item.content).empty()) return fail(invalid_item());
    if (support::scalar_count(item.local_item_id) > kIdentifierMaxChars) return fail(item_metadata_too_large());
    if (support::scalar_count(item.title) > kLabelMaxChars) return fail(item_metadata_too_large());
    if (support::scalar_count(item.source_label) > kLabelMaxChars) return fail(item_metadata_too_large());
    // Only id, title and source label are checked for paths; content is checked only for a leading
    // data:image/ prefix.
    if (looks_like_local_path(item.local_item_id) || looks_like_local_path(item.title) ||
        looks_like_local_path(item.source_label)) {
      return fail(unsupported_item_data());
    }
    if (starts_with_ignoring_ascii_case(skip_leading_white_space(item.content), "data:image/")) {
      return fail(unsupported_item_data());
    }
    if (!scope_matches(item)) return fail(invalid_scope());
    // The set holds views into items, which outlive the loop; duplicates are judged by the pair,
    // so a clip and a saved prompt may share an id.
    if (!seen.emplace(item.item_type, item.local_item_id).second) return fail(duplicate_item());
  }
  return support::ok();
}

// --- values -----------------------------------------------------------------------------------

AiResult<std::string> new_sync_generation(platform::System& system) {
  // 16 random bytes give a 22-character base64url run name; a failure to get them is reported as
  // service_unavailable.
  constexpr std::size_t kRunNameBytes = 16;
  auto bytes = support::random_bytes(system, kRunNameBytes);
  if (!bytes) return fail(service_unavailable());
  return support::base64url(bytes->view());  // the bytes wipe themselves here
}

// A SHA-256 digest is 32 bytes, so its base64url form has 43 characters, which chunk_item's size
// estimate relies on.
std::string digest_base64url(const platform::Digests& digests, std::string_view text) {
  return support::base64url(digests.sha256(text));
}

// --- requests ---------------------------------------------------------------------------------

Json sync_item_request_object(const SyncItem& item) {
  // nlohmann::json keeps object members in ascending byte order of their names.
  Json out = Json::object();
  out["archived"] = item.archived;
  out["content"] = item.content;
  out["is_favorite"] = item.is_favorite;
  out["item_type"] = item.item_type;
  out["local_created_at"] = item.local_created_at;
  out["local_item_id"] = item.local_item_id;
  out["mtime"] = item.mtime;
  out["source_label"] = item.source_label;
  out["sync_reason"] = item.sync_reason;
  out["title"] = item.title;
  return out;
}

// Apart from the items array, every part of the request's size is set by these arguments, so
// build_sync_snapshot measures the empty batch once and adds item sizes to it.
Json build_sync_batch_request(std::uint64_t batch_count, std::uint64_t batch_index, std::uint64_t expected_item_count,
                              Json items, std::string_view run_name) {
  Json out = Json::object();
  out["batch_count"] = batch_count;
  out["batch_index"] = batch_index;
  // Staging requests always carry commit false; only build_sync_commit_request sets it true.
  out["commit"] = false;
  out["expected_item_count"] = expected_item_count;
  out["items"] = std::move(items);
  out["sync_generation"] = run_name;
  out["transport_version"] = kTransportVersion;
  return out;
}

// A chunk request is a batch request with an empty items array plus transport_chunk, which holds
// the piece and its digest next to the content-less item and the digest of its full content.
Json build_sync_chunk_request(const platform::Digests& digests, std::uint64_t batch_count, std::uint64_t batch_index,
                              std::uint64_t expected_item_count, const SyncChunk& chunk, std::string_view run_name) {
  Json transport = Json::object();
  transport["chunk_count"] = chunk.chunk_count;
  transport["chunk_digest"] = digest_base64url(digests, chunk.content);
  transport["chunk_index"] = chunk.chunk_index;
  transport["content"] = chunk.content;
  transport["item"] = chunk.item;
  transport["item_digest"] = chunk.item_digest;
  Json out = build_sync_batch_request(batch_count, batch_index, expected_item_count, Json::array(), run_name);
  out["transport_chunk"] = std::move(transport);
  return out;
}

// The commit carries no batch_index and no transport_chunk.
Json build_sync_commit_request(std::uint64_t batch_count, std::uint64_t expected_item_count,
                               std::string_view run_name) {
  Json out = Json::object();
  out["batch_count"] = batch_count;
  out["commit"] = true;
  out["expected_item_count"] = expected_item_count;
  out["items"] = Json::array();
  out["sync_generation"] = run_name;
  out["transport_version"] = kTransportVersion;
  return out;
}

// The limit is checked on the exact compact bytes that are later sent.
AiResult<std::string> serialize_sync_request(const Json& request, std::size_t limit) {
  std::string bytes = support::dump_compact(request);
  if (bytes.size() > limit) return fail(sync_request_too_large());
  return bytes;
}

// --- the plan ---------------------------------------------------------------------------------

namespace {

// Cuts the content into the longest pieces whose chunk requests fit. The request's size is its
// size with an empty piece plus the piece's escaped length, since a digest always has 43
// characters; so the longest fitting piece is found in one pass over the characters.
AiResult<SyncChunkedItem> chunk_item(const platform::Digests& digests, const SyncItem& item, std::size_t position,
                                     std::uint64_t expected_item_count, std::string_view run_name, std::size_t limit) {
  SyncChunkedItem chunked{position, sync_item_request_object(item), digest_base64url(digests, item.content), {}};
  // The content travels only in the pieces, so it is removed from the item object that goes with
  // every chunk.
  chunked.item_without_content.erase("content");
  const SyncChunk empty{kEstimateNumber, kEstimateNumber, std::string_view(), chunked.item_without_content,
                        chunked.item_digest};
  // The counts are measured with kEstimateNumber in their place, and the two digests have fixed
  // lengths, so only the piece's escaped bytes vary on top of this size.
  const std::size_t fixed = support::dump_compact(build_sync_chunk_request(digests, kEstimateNumber, kEstimateNumber,
                                                                           expected_item_count, empty, run_name))
                                .size();
  const std::string_view content = item.content;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t size = fixed;
    std::size_t end = start;
    while (end < content.size()) {
      std::size_t next = end;
      // Advances by one whole scalar, so a piece never splits a multi-byte UTF-8 sequence: its
      // bytes are counted together or not at all.
      support::next_scalar(content, next);
      std::size_t grown = size;
      for (std::size_t b = end; b < next; ++b) grown += support::json_escaped_size(static_cast<unsigned char>(content[b]));
      // E.g. with fixed 700 and limit 1000 a piece holds up to 300 escaped bytes; a quote escapes
      // to 2, so 150 quotes fill it.
      if (grown > limit) break;
      size = grown;
      end = next;
    }
    // When not even one scalar fits beside the fixed part, the item cannot be sent at all.
    if (end == start) return fail(sync_request_too_large());
    chunked.pieces.push_back(content.substr(start, end - start));
    start = end;
  }
  return chunked;
}

}  // namespace

AiResult<std::vector<SyncPlanEntry>> build_sync_snapshot(const platform::Digests& digests,
                                                         const std::vector<SyncItem>& items, std::string_view run_name,
                                                         std::size_t limit) {
  std::vector<SyncPlanEntry> plan;
  // No items gives an empty plan, so the writer's only step is the commit.
  if (items.empty()) return plan;
  const std::uint64_t expected = items.size();
  // base is the empty batch request; adding each item's size to it tracks the batch's size without
  // serializing it again.
  const std::size_t base =
      support::dump_compact(build_sync_batch_request(kEstimateNumber, kEstimateNumber, expected, Json::array(),
                                                     run_name))
          .size();
  SyncBatch current;
  std::size_t content_size = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t n = support::dump_compact(sync_item_request_object(items[i])).size();
    // Each item after the first adds a comma in the items array; e.g. base 200, limit 1000 and
    // items of 300 and 400 bytes give 500, then 500+400+1 = 901, so both fit.
    const std::size_t comma = current.items.empty() ? 0 : 1;
    if (base + content_size + n + comma <= limit) {
      current.items.push_back(i);
      content_size += n + comma;
      continue;
    }
    // An item that does not fit closes the batch; it then opens a new batch alone or, too large
    // even for that, becomes its own chunked entry, after which the next item starts an empty
    // batch.
    if (!current.items.empty()) plan.emplace_back(std::exchange(current, SyncBatch{}));
    content_size = 0;
    if (base + n <= limit) {
      current.items.push_back(i);
      content_size = n;
      continue;
    }
    auto chunked = chunk_item(digests, items[i], i, expected, run_name, limit);
    if (!chunked) return fail(chunked.error());
    plan.emplace_back(std::move(*chunked));
  }
  if (!current.items.empty()) plan.emplace_back(std::move(current));
  return plan;
}

// Gives each batch, the chunks of each chunked item in order, one commit, and then nothing; index
// is the plan entry, so all chunks of one item share a batch_index.
std::optional<SyncStep> SyncRequestWriter::next() {
  const std::uint64_t count = plan_.size();
  const std::uint64_t expected = items_.size();
  if (entry_ == plan_.size()) {
    if (committed_) return std::nullopt;
    committed_ = true;
    return SyncStep{SyncStep::Kind::commit, 0,
                    serialize_sync_request(build_sync_commit_request(count, expected, run_name_))};
  }
  const std::uint64_t index = entry_;
  // A batch step's expected value is its item count, which check_step_answer compares with staged.
  if (const auto* batch = std::get_if<SyncBatch>(&plan_[entry_])) {
    Json members = Json::array();
    for (std::size_t i : batch->items) members.push_back(sync_item_request_object(items_[i]));
    ++entry_;
    return SyncStep{SyncStep::Kind::batch, batch->items.size(),
                    serialize_sync_request(build_sync_batch_request(count, index, expected, std::move(members),
                                                                    run_name_))};
  }
  // chunk_ walks the pieces of the current chunked entry and goes back to 0 when the entry is
  // left.
  const auto& chunked = std::get<SyncChunkedItem>(plan_[entry_]);
  const SyncChunk chunk{chunked.pieces.size(), chunk_, chunked.pieces[chunk_], chunked.item_without_content,
                        chunked.item_digest};
  if (++chunk_ == chunked.pieces.size()) {
    chunk_ = 0;
    ++entry_;
  }
  return SyncStep{SyncStep::Kind::chunk, chunked.pieces.size(),
                  serialize_sync_request(build_sync_chunk_request(digests_, count, index, expected, chunk, run_name_))};
}

// --- sending ----------------------------------------------------------------------------------

Task<AiResult<support::SecureBuffer>> post_ai_access_sync(ServiceAccess access, ServiceClient& client,
                                                          const support::SecureString& credential,
                                                          const std::string& body) {
  // A missing answer or a 5xx is retried while attempts remain, with the same body; e.g. two 503s
  // then a 200 give the third body, three 503s give sync_failed.
  constexpr int kAttempts = 3;
  constexpr long kUnauthorized = 401;
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kAttempts;
    auto answer = co_await send_request(access.runtime, client,
                                        json_request(http::Method::post, client.endpoint(kSyncPath), body, &credential),
                                        kSyncLimits);
    if (!answer) {
      if (last) co_return fail(service_unavailable());
      continue;
    }
    // A 401 ends at once, without retry, through credential_rejected.
    if (answer->status == kUnauthorized) {
      co_return fail(credential_rejected(access.platform.secret_store, access.platform.digests, credential, *answer));
    }
    auto bytes = read_limited_body(*answer);
    // A 2xx whose body was not read completely still fails, as service_unavailable, through bytes.
    if (answer->status >= 200 && answer->status <= 299) co_return bytes;
    if (answer->status >= 500 && answer->status <= 599 && !last) continue;
    // Any other status, or a 5xx on the last attempt, is sync_failed with a readable body and
    // service_unavailable without one.
    co_return fail(bytes ? sync_failed() : service_unavailable());
  }
}

namespace {

// A batch answer must report exactly the batch's item count as staged.
AiStatus check_step_answer(const SyncStep& step, std::string_view body) {
  if (step.kind == SyncStep::Kind::batch) {
    auto staged = parse_stage_response(body);
    if (!staged) return fail(staged.error());
    if (staged->staged != step.expected) return fail(sync_failed());
    return support::ok();
  }
  auto received = parse_chunk_response(body);
  if (!received) return fail(received.error());
  // A chunk answer must echo the piece count and report between 1 and that count received, e.g.
  // with 3 pieces, received 0 or 4 fails.
  if (received->chunk_count != step.expected || received->received < 1 ||
      received->received > received->chunk_count) {
    return fail(sync_failed());
  }
  return support::ok();
}

}  // namespace

// Items are validated before the credential is read or a client built, so invalid input never
// touches the store or the network.
Task<AiResult<SyncResult>> sync_ai_access(ServiceAccess access, std::vector<SyncItem> items) {
  if (auto valid = validate_sync_items(items); !valid) co_return fail(valid.error());
  auto credential = read_ai_access_credential(access.platform.secret_store);
  if (!credential) co_return fail(credential.error());
  if (!*credential) co_return fail(reconnect_required());
  auto client = build_ai_access_client(access.platform.http, access.config);
  if (!client) co_return fail(client.error());
  auto run_name = new_sync_generation(access.platform.system);
  if (!run_name) co_return fail(run_name.error());
  // The plan is built in full before any request, so an item too large to chunk fails before
  // anything is sent.
  auto plan = build_sync_snapshot(access.platform.digests, items, *run_name);
  if (!plan) co_return fail(plan.error());

  SyncRequestWriter writer(access.platform.digests, items, *plan, *run_name);
  // Each step waits for its answer before the next is built; any failure ends the run without a
  // commit.
  while (auto step = writer.next()) {
    if (!step->body) co_return fail(step->body.error());
    auto answer = co_await post_ai_access_sync(access, *client, **credential, *step->body);
    if (!answer) co_return fail(answer.error());
    if (step->kind == SyncStep::Kind::commit) {
      auto committed = parse_sync_response(answer->view());
      if (!committed) co_return fail(committed.error());
      co_return SyncResult{committed->synced, committed->deleted};
    }
    if (auto checked = check_step_answer(*step, answer->view()); !checked) co_return fail(checked.error());
  }
  co_return fail(sync_failed());  // unreachable: the writer always ends with the commit
}

}  // namespace tallowby::ai_access
