// Strict reading of answer bodies: the record readers refuse missing, null, mistyped and repeated
// fields and ignore every other key. Strings read from a body are wiped when the reading ends.
#include "ai_access/responses.h"

#include "support/http.h"

namespace tallowby::ai_access {

using support::Json;

namespace {

// The body as one JSON object, or nullptr.
const Json* read_object(std::string_view body, support::StrictJsonDocument& doc) {
  // Fails both on unreadable JSON and on any root that is not an object, such as an array or a
  // bare string.
  if (!doc.read(body)) return nullptr;
  return doc.root().is_object() ? &doc.root() : nullptr;
}

// The pointer is into doc's tree and is valid only while that document lives.
const Json* field(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A missing field and a mistyped one both give nullopt, so callers cannot tell the two apart.
std::optional<std::string> string_field(const Json& object, const char* name) {
  const Json* v = field(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Copies directly from the stored string's reference into a SecureString, without building a
// separate std::string first.
std::optional<support::SecureString> secret_field(const Json& object, const char* name) {
  const Json* v = field(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return support::SecureString(v->get_ref<const std::string&>());
}

std::optional<std::uint64_t> unsigned_field(const Json& object, const char* name) {
  const Json* v = field(object, name);
  // Accepts only unsigned integers: 5 passes, while -5 and 5.0 are refused.
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<bool> bool_field(const Json& object, const char* name) {
  const Json* v = field(object, name);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// The device must be an object with a string "name"; its other keys are ignored.
std::optional<DeviceResponse> device_field(const Json& object) {
  const Json* v = field(object, "device");
  if (v == nullptr || !v->is_object()) return std::nullopt;
  auto name = string_field(*v, "name");
  if (!name) return std::nullopt;
  return DeviceResponse{std::move(*name)};
}

}  // namespace

// A credential counts as sendable only if it passes the HTTP header-value check.
bool is_sendable_credential(std::string_view credential) { return support::http::is_safe_header_value(credential); }

AiResult<StartResponse> parse_start_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  // Every parser turns a non-object body, or any bad field, into service_unavailable without
  // saying which field failed.
  if (o == nullptr) return support::fail(service_unavailable());
  auto attempt_id = secret_field(*o, "attempt_id");
  auto url = string_field(*o, "verification_url");
  auto expires = string_field(*o, "expires_at");
  auto interval = unsigned_field(*o, "poll_interval_seconds");
  // All four fields are required. expires_at is kept as unparsed text.
  if (!attempt_id || !url || !expires || !interval) return support::fail(service_unavailable());
  return StartResponse{std::move(*attempt_id), std::move(*url), std::move(*expires), *interval};
}

AiResult<ExchangeResponse> parse_exchange_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return support::fail(service_unavailable());
  auto credential = secret_field(*o, "credential");
  auto device = device_field(*o);
  // A credential that fails the header-value check fails the whole exchange, even when a valid
  // device is present.
  if (!credential || !device || !is_sendable_credential(credential->view())) {
    return support::fail(service_unavailable());
  }
  return ExchangeResponse{std::move(*credential), std::move(*device)};
}

AiResult<StatusResponse> parse_status_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return support::fail(service_unavailable());
  auto connected = bool_field(*o, "connected");
  auto device = device_field(*o);
  // A device object is required even when "connected" is false.
  if (!connected || !device) return support::fail(service_unavailable());
  return StatusResponse{*connected, std::move(*device)};
}

AiResult<DisconnectResponse> parse_disconnect_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return support::fail(service_unavailable());
  auto disconnected = bool_field(*o, "disconnected");
  auto deleted = unsigned_field(*o, "deleted");
  // Zero is a valid count for "deleted"; only an absent or mistyped field fails.
  if (!disconnected || !deleted) return support::fail(service_unavailable());
  return DisconnectResponse{*disconnected, *deleted};
}

AiResult<SyncStageResponse> parse_stage_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return support::fail(service_unavailable());
  auto staged = unsigned_field(*o, "staged");
  if (!staged) return support::fail(service_unavailable());
  return SyncStageResponse{*staged};
}

AiResult<SyncChunkResponse> parse_chunk_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return support::fail(service_unavailable());
  auto received = unsigned_field(*o, "received");
  auto chunk_count = unsigned_field(*o, "chunk_count");
  if (!received || !chunk_count) return support::fail(service_unavailable());
  return SyncChunkResponse{*received, *chunk_count};
}

AiResult<SyncResponse> parse_sync_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return support::fail(service_unavailable());
  auto synced = unsigned_field(*o, "synced");
  auto deleted = unsigned_field(*o, "deleted");
  if (!synced || !deleted) return support::fail(service_unavailable());
  return SyncResponse{*synced, *deleted};
}

AiResult<GlintGenerateResponse> parse_candidate_response(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return support::fail(service_unavailable());
  auto candidate = string_field(*o, "candidate");
  if (!candidate) return support::fail(service_unavailable());
  return GlintGenerateResponse{std::move(*candidate)};
}

// Returns nullopt both for a non-object body and for an object without a string "code".
// request_glint_candidate records both cases as "non_api_error_body".
std::optional<std::string> parse_api_error_body(std::string_view body) {
  support::StrictJsonDocument doc;
  const Json* o = read_object(body, doc);
  if (o == nullptr) return std::nullopt;
  return string_field(*o, "code");
}

support::OrderedJson to_json(const ConnectionResult& result) {
  support::OrderedJson out = support::OrderedJson::object();
  out["connected"] = result.connected;
  // An absent device name is written as JSON null, so the key is always present.
  out["device_name"] = result.device_name ? support::OrderedJson(*result.device_name) : support::OrderedJson(nullptr);
  return out;
}

support::OrderedJson to_json(const DisconnectResult& result) {
  support::OrderedJson out = support::OrderedJson::object();
  out["disconnected"] = result.disconnected;
  out["deleted"] = result.deleted;
  return out;
}

support::OrderedJson to_json(const SyncResult& result) {
  support::OrderedJson out = support::OrderedJson::object();
  out["synced"] = result.synced;
  out["deleted"] = result.deleted;
  return out;
}

}  // namespace tallowby::ai_access
