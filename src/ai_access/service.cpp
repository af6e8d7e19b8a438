/*
 * Validates the configured base URL down to a bare origin, builds a per-command HTTP client from
 * it, and builds requests that send_request runs on the runtime's blocking pool. The stored
 * credential is read, written and removed through the secret store, and each store failure becomes
 * credential_store_failed for that operation. credential_rejected removes the stored credential
 * only when a constant-time comparison shows it is still the one sent, then empties the answer's
 * body and reports reconnect_required.
 */
#include "ai_access/service.h"

#include "ai_access/responses.h"
#include "support/text.h"
#include "support/url.h"

namespace tallowby::ai_access {

using support::fail;

// Plain http is accepted only for a loopback host; any other scheme than https fails before the
// shape of the URL is checked.
support::Result<std::string> service_origin(const ServiceConfig& service) {
  auto url = support::parse_url(service.base_url);
  if (!url) return fail("the service base URL is not a URL");
  const bool secure = url->scheme == "https";
  const bool local_test = url->scheme == "http" && support::is_loopback_host(*url);
  if (!secure && !local_test) return fail("the service base URL must use https");
  // A path other than "/", a query, a fragment, a user name or a password each fail, so endpoint()
  // can append an endpoint path straight to the returned origin.
  if (url->path != "/" || url->query || url->fragment || !url->username.empty() || !url->password.empty()) {
    return fail("the service base URL must be an origin");
  }
  return url->origin();
}

// Any origin error becomes FailureKind::builder and its message is dropped; a client failure
// passes its own kind through.
support::Result<ServiceClient, http::FailureKind> build_service_client(platform::Http& http, const ServiceConfig& service,
                                                                      std::chrono::milliseconds timeout) {
  auto origin = service_origin(service);
  if (!origin) return fail(http::FailureKind::builder);
  auto client = http.client(timeout);
  if (!client) return fail(client.error());
  return ServiceClient{std::move(*client), std::move(*origin)};
}

// The timeout is fixed at the 15 s AI Access value, and every failure kind from
// build_service_client becomes service_unavailable.
AiResult<ServiceClient> build_ai_access_client(platform::Http& http, const ServiceConfig& service) {
  auto client = build_service_client(http, service, kAiAccessTimeout);
  if (!client) return fail(service_unavailable());
  return std::move(*client);
}

http::Request json_request(http::Method method, std::string url, std::string_view body,
                           const support::SecureString* bearer) {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.bearer = bearer;
  // Only POST gets the Content-Type header and the body; for any other method the given body is
  // not attached.
  if (method == http::Method::post) {
    request.headers.push_back({"Content-Type", std::string(kJsonContentType)});
    request.body = body;
  }
  return request;
}

support::Task<support::Result<http::Response, http::FailureKind>> send_request(support::Runtime& runtime,
                                                                              ServiceClient& client,
                                                                              http::Request request,
                                                                              http::BodyLimits limits,
                                                                              http::Canceller* canceller) {
  // client and request are captured by reference; they live in this coroutine's frame, which waits
  // at the co_await below until the send has finished.
  auto send = [&client, &request, limits, canceller] { return client.http->send(request, limits, canceller); };
  auto outcome = co_await runtime.spawn_blocking(send);
  // When the blocking task itself fails, no answer arrived, and that is reported as
  // FailureKind::request.
  if (!outcome) co_return fail(http::FailureKind::request);
  co_return std::move(*outcome);
}

AiResult<support::SecureBuffer> read_limited_body(http::Response& response) {
  // Any body outcome other than complete, such as a body over its limit, counts as no usable
  // answer; on success the body is moved out of the response.
  if (response.outcome != http::BodyOutcome::complete) return fail(service_unavailable());
  return std::move(response.body);
}

AiResult<std::optional<support::SecureString>> read_ai_access_credential(platform::SecretStore& store) {
  auto stored = store.read();
  if (!stored) return fail(credential_store_failed(CredentialOperation::reading));
  // A missing entry is not an error here: it is an empty optional, which sync_ai_access turns into
  // reconnect_required.
  if (!*stored) return std::optional<support::SecureString>();
  // Unusable, but kept: only a 401 or a confirmed revoke removes it. What was stored is checked
  // as an exchanged one was, so a changed keyring entry cannot smuggle header lines out.
  const support::SecureString& bytes = **stored;
  if (bytes.empty() || !support::is_valid_utf8(bytes.view()) || !is_sendable_credential(bytes.view())) {
    return fail(reconnect_required());
  }
  return std::move(*stored);
}

AiStatus write_ai_access_credential(platform::SecretStore& store, std::string_view credential) {
  if (!store.write(credential)) return fail(credential_store_failed(CredentialOperation::saving));
  return support::ok();
}

AiStatus delete_ai_access_credential(platform::SecretStore& store) {
  if (!store.remove()) return fail(credential_store_failed(CredentialOperation::removing));
  return support::ok();
}

AiStatus delete_credential_if_unchanged(platform::SecretStore& store, const platform::Digests& digests,
                                        const support::SecureString& sent) {
  auto stored = store.read();
  if (!stored) return fail(credential_store_failed(CredentialOperation::removing));
  // A read failure is reported as a removing failure, since removal is what this call is for; a
  // missing entry or a different credential counts as success.
  if (!*stored || !digests.constant_time_equal((*stored)->view(), sent.view())) return support::ok();
  return delete_ai_access_credential(store);
}

AiAccessError credential_rejected(platform::SecretStore& store, const platform::Digests& digests,
                                  const support::SecureString& sent, http::Response& response) {
  // A store error from the removal replaces reconnect_required as the result.
  if (auto deleted = delete_credential_if_unchanged(store, digests, sent); !deleted) return deleted.error();
  // Whatever the body held, it is dropped; the buffer wipes itself.
  response.body.clear();
  return reconnect_required();
}

}  // namespace tallowby::ai_access
