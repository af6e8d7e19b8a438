// The generate request in its steps, with the diagnostics events it records on the way.
#include "ai_access/generate.h"

#include "ai_access/responses.h"
#include "ai_access/service.h"
#include "support/diagnostics.h"
#include "restricted_data/classifier.h"
#include "support/text.h"

namespace tallowby::ai_access {

using support::fail;
using support::Json;
using support::OrderedJson;

namespace {

// An absent text is sent as JSON null, not as an empty string, so missing and empty stay distinct
// in the payload.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// The service codes that diagnostics name as themselves.
bool is_recognised_service_code(std::string_view code) {
  // Any other code is recorded as "other_api_error", so diagnostics name only these five service
  // codes verbatim.
  return code == "restricted_data" || code == "generation_failed" || code == "service_unavailable" ||
         code == "invalid_glint_request" || code == "authentication_required";
}

// Events without the request's label go under the label the calling thread held when the
// request began: the request resumes on other threads, whose label slots are not the caller's.
class Recorder {
 public:
  // Setting an empty label and restoring the returned one reads the calling thread's label without
  // changing it. start_ns_ sets the zero point for elapsed_ms at construction.
  Recorder(const platform::System& clock, std::string label)
      : clock_(clock), label_(std::move(label)), start_ns_(clock.monotonic_ns()) {
    caller_label_ = support::set_diagnostic_label(std::string());
    support::restore_diagnostic_label(caller_label_);
  }
  void record(std::string_view event, Json value) const {
    // When the caller held no label, unlabelled events are dropped rather than recorded.
    if (caller_label_) support::record_labelled_diagnostic(*caller_label_, event, std::move(value));
  }
  void record_labelled(std::string_view event, Json value) const {
    support::record_labelled_diagnostic(label_, event, std::move(value));
  }
  // Integer division truncates: 2,999,999 ns elapsed reads as 2 ms.
  std::uint64_t elapsed_ms() const { return (clock_.monotonic_ns() - start_ns_) / 1'000'000; }

 private:
  // Held by reference, so the System must outlive the recorder.
  const platform::System& clock_;
  std::string label_;
  std::uint64_t start_ns_;
  support::DiagnosticLabel caller_label_;
};

Json category(std::string_view name) { return Json{{"category", name}}; }

// read_limited_body with the diagnostics events of a refused or broken body.
AiResult<support::SecureBuffer> read_body_with_limits(http::Response& response, const Recorder& recorder) {
  // Only a complete body passes through. Each refused or failed outcome records its own event, and
  // all of them become service_unavailable.
  switch (response.outcome) {
    case http::BodyOutcome::complete:
      return std::move(response.body);
    case http::BodyOutcome::declared_too_long:
      recorder.record("body_rejected", Json{{"category", "content_length_limit"}, {"limit", response.limit}});
      break;
    case http::BodyOutcome::stream_too_long:
      recorder.record("body_rejected", Json{{"category", "stream_length_limit"}, {"limit", response.limit}});
      break;
    case http::BodyOutcome::failed:
      recorder.record("body_failed", category(http::failure_category(response.body_failure)));
      break;
  }
  return fail(service_unavailable());
}

}  // namespace

// A single restricted field rejects the whole copy, not just that field.
bool is_unrestricted_related_copy(const library::GlintRelatedCopy& copy) {
  // An absent text is tested as the empty text.
  auto or_empty = [](const std::optional<std::string>& t) { return t ? std::string_view(*t) : std::string_view(); };
  const std::string_view fields[] = {copy.content, or_empty(copy.context.source_app),
                                     or_empty(copy.context.window_title), or_empty(copy.context.source_url),
                                     or_empty(copy.context.page_title)};
  for (std::string_view text : fields) {
    if (restricted_data::classify_restricted(text)) return false;
  }
  return true;
}

// Restricted copies are skipped without notice, so the array can be shorter than the input, or
// empty; the accepted copies keep their order.
OrderedJson build_related_copies_payload(const std::vector<library::GlintRelatedCopy>& related) {
  OrderedJson out = OrderedJson::array();
  for (const auto& copy : related) {
    if (!is_unrestricted_related_copy(copy)) continue;
    OrderedJson payload = OrderedJson::object();
    payload["content"] = copy.content;
    payload["source_app"] = optional_text(copy.context.source_app);
    payload["window_title"] = optional_text(copy.context.window_title);
    payload["source_url"] = optional_text(copy.context.source_url);
    payload["page_title"] = optional_text(copy.context.page_title);
    out.push_back(std::move(payload));
  }
  return out;
}

// The captured context_text is sent under the key "text_above_caret". Keys are written in a fixed
// order.
std::string build_generate_request_body(const library::CapturedContext& context, OrderedJson related_copies) {
  OrderedJson body = OrderedJson::object();
  OrderedJson& ctx = body["context"];
  ctx = OrderedJson::object();
  ctx["text_above_caret"] = context.context_text;
  ctx["target_app"] = optional_text(context.target_app);
  ctx["window_title"] = optional_text(context.window_title);
  body["related_copies"] = std::move(related_copies);
  return support::dump_compact(body);
}

// Any control byte other than tab, or any byte outside printable ASCII, makes the result "other"
// before matching. Matching is a case-sensitive substring test: "application/json; charset=utf-8"
// gives "json", but "Application/JSON" gives "other".
std::string_view body_category(const std::optional<std::string>& content_type) {
  if (!content_type) return "other";
  for (char c : *content_type) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return "other";
  }
  if (content_type->find("application/json") != std::string::npos) return "json";
  if (content_type->find("text/html") != std::string::npos) return "html";
  return "other";
}

support::Task<AiResult<std::string>> request_glint_candidate(ServiceAccess access,
                                                             const library::CapturedContext& context,
                                                             const std::vector<library::GlintRelatedCopy>& related,
                                                             std::string label) {
  // Built before the first co_await, so the captured caller label is the calling thread's.
  const Recorder recorder(access.platform.system, std::move(label));
  recorder.record("generation_start", Json(nullptr));

  // There are two failures. An outer error means the keyring read failed and is passed through
  // unchanged. An empty inner value means no credential is saved, which becomes
  // reconnect_required.
  auto credential = read_ai_access_credential(access.platform.secret_store);
  if (!credential) {
    recorder.record("credential_failed", category("credential_store"));
    co_return fail(credential.error());
  }
  if (!*credential) {
    recorder.record("credential_failed", category("credential_missing"));
    co_return fail(reconnect_required());
  }
  // Refers into credential, which lives in the coroutine frame, so both the request and the 401
  // handling can use it.
  const support::SecureString& sent = **credential;

  auto client = build_service_client(access.platform.http, access.config, kGenerateTimeout);
  if (!client) {
    recorder.record("client_failed", category(http::failure_category(client.error())));
    co_return fail(service_unavailable());
  }

  OrderedJson related_copies = build_related_copies_payload(related);
  // Diagnostics get one null per accepted copy: the count of copies is visible, but their content
  // is not.
  Json related_sent = Json::array();
  for (std::size_t i = 0; i < related_copies.size(); ++i) related_sent.push_back(nullptr);
  const std::string body = build_generate_request_body(context, std::move(related_copies));
  recorder.record_labelled("desktop_payload", Json{{"context", nullptr}, {"related", std::move(related_sent)}});

  http::Request request = json_request(http::Method::post, client->endpoint(kGeneratePath), body, &sent);
  // Recorded when the head arrives, not after the body: a body that stalls shows where the time went.
  request.on_head = [&recorder](const http::Response& head) {
    recorder.record_labelled("desktop_http", Json{{"elapsed_ms", recorder.elapsed_ms()}, {"status", head.status}});
    recorder.record("response", Json{{"body_category", body_category(head.content_type)},
                                     {"content_length", head.content_length ? Json(*head.content_length)
                                                                            : Json(nullptr)},
                                     {"elapsed_ms", recorder.elapsed_ms()},
                                     {"status", head.status}});
  };
  auto answer = co_await send_request(access.runtime, *client, std::move(request), kGenerateLimits);
  if (!answer) {
    // The same event goes under both the request's label and the caller's label.
    const Json failed{{"category", http::failure_category(answer.error())}, {"elapsed_ms", recorder.elapsed_ms()}};
    recorder.record_labelled("desktop_send_failed", failed);
    recorder.record("send_failed", failed);
    co_return fail(generation_unreachable());
  }

  const long status = answer->status;

  constexpr long kUnauthorized = 401;
  // A 401 is handed to credential_rejected before any body is read, and its returned error becomes
  // the result.
  if (status == kUnauthorized) {
    co_return fail(credential_rejected(access.platform.secret_store, access.platform.digests, sent, *answer));
  }

  if (status >= 200 && status <= 299) {
    auto bytes = read_body_with_limits(*answer, recorder);
    if (!bytes) co_return fail(bytes.error());
    auto parsed = parse_candidate_response(bytes->view());
    if (!parsed) {
      recorder.record("parse_failed", category("candidate_schema_or_json"));
      co_return fail(parsed.error());
    }
    // The candidate is trimmed before it is measured, and its length is counted with scalar_count
    // rather than in bytes. For example, "  hi\n" trims to "hi" (2), which is accepted; an
    // all-white-space candidate trims to empty and fails.
    const std::string_view trimmed = support::trim_white_space(parsed->candidate);
    const std::size_t trimmed_chars = support::scalar_count(trimmed);
    recorder.record_labelled("candidate_received", Json{{"elapsed_ms", recorder.elapsed_ms()},
                                                        {"raw_chars", support::scalar_count(parsed->candidate)},
                                                        {"trimmed_chars", trimmed_chars}});
    // The accepted range is 1 to kCandidateMaxChars (8000) inclusive, measured after trimming.
    if (trimmed.empty() || trimmed_chars > kCandidateMaxChars) {
      recorder.record("candidate_failed", category("candidate_length"));
      co_return fail(generation_invalid_candidate());
    }
    recorder.record("generation_success", Json{{"elapsed_ms", recorder.elapsed_ms()}});
    // Copies the text, because trimmed points into parsed, which ends with this frame.
    co_return std::string(trimmed);
  }

  auto bytes = read_body_with_limits(*answer, recorder);
  if (!bytes) co_return fail(bytes.error());
  // For any other status, the body is read only to classify the error code for diagnostics.
  const std::optional<std::string> code = parse_api_error_body(bytes->view());
  const std::string_view failure = !code                              ? std::string_view("non_api_error_body")
                                   : is_recognised_service_code(*code) ? std::string_view(*code)
                                                                       : std::string_view("other_api_error");
  recorder.record("http_failed", Json{{"category", failure}, {"status", status}});
  // Comparing the optional against a string is false when there is no code. Every other failing
  // answer, including an unreadable body, becomes generation_refused.
  if (code == "restricted_data") co_return fail(restricted_data());
  co_return fail(generation_refused());
}

}  // namespace tallowby::ai_access
