// The service's answer records, read strictly from body bytes, and the result records the
// commands hand to the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai_access/errors.h"
#include "support/crypto.h"
#include "support/json.h"

namespace tallowby::ai_access {

struct DeviceResponse {
  std::string name;
};

struct StartResponse {
  support::SecureString attempt_id;
  std::string verification_url;
  std::string expires_at;
  std::uint64_t poll_interval_seconds = 0;
};

struct ExchangeResponse {
  support::SecureString credential;
  DeviceResponse device;
};

struct StatusResponse {
  bool connected = false;
  DeviceResponse device;
};

struct DisconnectResponse {
  bool disconnected = false;
  std::uint64_t deleted = 0;
};

struct SyncStageResponse {
  std::uint64_t staged = 0;
};

struct SyncChunkResponse {
  std::uint64_t received = 0;
  std::uint64_t chunk_count = 0;
};

struct SyncResponse {
  std::uint64_t synced = 0;
  std::uint64_t deleted = 0;
};

struct GlintGenerateResponse {
  std::string candidate;
};

// Each gives its record, or `service_unavailable` when the bytes are not a JSON object of that
// shape: every field present once, of its type, unsigned integers whole and not negative.
AiResult<StartResponse> parse_start_response(std::string_view body);
AiResult<ExchangeResponse> parse_exchange_response(std::string_view body);
AiResult<StatusResponse> parse_status_response(std::string_view body);
AiResult<DisconnectResponse> parse_disconnect_response(std::string_view body);
AiResult<SyncStageResponse> parse_stage_response(std::string_view body);
AiResult<SyncChunkResponse> parse_chunk_response(std::string_view body);
AiResult<SyncResponse> parse_sync_response(std::string_view body);
AiResult<GlintGenerateResponse> parse_candidate_response(std::string_view body);

// The credential is opaque and goes back in a header line as received: only CR, LF and NUL are
// refused, since they would end that line or cut it short.
bool is_sendable_credential(std::string_view credential);

// The `code` of an error body; absent when there is none or the body is not such an object.
std::optional<std::string> parse_api_error_body(std::string_view body);

struct ConnectionResult {
  bool connected = false;
  std::optional<std::string> device_name;
};

struct DisconnectResult {
  bool disconnected = false;
  std::uint64_t deleted = 0;
};

struct SyncResult {
  std::uint64_t synced = 0;
  std::uint64_t deleted = 0;
};

support::OrderedJson to_json(const ConnectionResult& result);
support::OrderedJson to_json(const DisconnectResult& result);
support::OrderedJson to_json(const SyncResult& result);

}  // namespace tallowby::ai_access
