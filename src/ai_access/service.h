// What every call to the service shares: the client and its endpoint URLs, sending on the
// blocking pool, bounded bodies, and the stored credential.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ai_access/errors.h"
#include "ai_access/service_access.h"
#include "platform/digests.h"
#include "platform/http.h"
#include "platform/secret_store.h"
#include "support/crypto.h"
#include "support/http.h"
#include "support/runtime.h"

namespace tallowby::ai_access {

namespace http = support::http;

// Endpoint paths under the service base URL.
inline constexpr std::string_view kStartPath = "/api/desktop/connection/start";
inline constexpr std::string_view kExchangePath = "/api/desktop/connection/exchange";
inline constexpr std::string_view kConnectionPath = "/api/desktop/connection";
inline constexpr std::string_view kSyncPath = "/api/desktop/ai-access/sync";
inline constexpr std::string_view kGeneratePath = "/api/desktop/glint/generate";

// Body limits: every non-2xx body is read under 8,192 bytes.
inline constexpr std::size_t kErrorBodyLimit = 8192;
inline constexpr http::BodyLimits kConnectionLimits{16384, kErrorBodyLimit};
inline constexpr http::BodyLimits kRevokeLimits{8192, kErrorBodyLimit};
inline constexpr http::BodyLimits kSyncLimits{8192, kErrorBodyLimit};
inline constexpr http::BodyLimits kGenerateLimits{32768, kErrorBodyLimit};

// The AI Access calls allow 15 s per request, the generate request 35 s, all of it included.
inline constexpr std::chrono::seconds kAiAccessTimeout{15};
inline constexpr std::chrono::seconds kGenerateTimeout{35};

inline constexpr std::string_view kJsonContentType = "application/json";

// The service's origin: https, or http for a host on this machine (the test service).
support::Result<std::string> service_origin(const ServiceConfig& service);

struct ServiceClient {
  std::unique_ptr<platform::HttpClient> http;
  std::string origin;

  std::string endpoint(std::string_view path) const { return origin + std::string(path); }
};

// A client for one command; `service_unavailable` when it cannot be built.
AiResult<ServiceClient> build_ai_access_client(platform::Http& http, const ServiceConfig& service);
support::Result<ServiceClient, http::FailureKind> build_service_client(platform::Http& http, const ServiceConfig& service,
                                                                      std::chrono::milliseconds timeout);

// A request with a JSON body, or none, and the credential when given.
http::Request json_request(http::Method method, std::string url, std::string_view body,
                           const support::SecureString* bearer);

// Runs the request on the blocking pool. A failure means that no answer arrived.
support::Task<support::Result<http::Response, http::FailureKind>> send_request(
    support::Runtime& runtime, ServiceClient& client, http::Request request, http::BodyLimits limits,
    http::Canceller* canceller = nullptr);

// The body bytes of an answer read under its limit, or `service_unavailable`.
AiResult<support::SecureBuffer> read_limited_body(http::Response& response);

// The stored credential; absent when none is stored. An empty one, one that is not UTF-8 or one
// holding CR, LF or NUL is `reconnect_required` and stays stored.
AiResult<std::optional<support::SecureString>> read_ai_access_credential(platform::SecretStore& store);
AiStatus write_ai_access_credential(platform::SecretStore& store, std::string_view credential);
AiStatus delete_ai_access_credential(platform::SecretStore& store);

// After a 401: removes the stored credential only while it is still the one that was sent,
// so that a credential stored meanwhile by a new connection survives.
AiStatus delete_credential_if_unchanged(platform::SecretStore& store, const platform::Digests& digests,
                                        const support::SecureString& sent);

// A 401 to a call that carried the credential: the credential goes (as above), the body is
// dropped unread or read, and the call ends with `reconnect_required` or the removal's error.
AiAccessError credential_rejected(platform::SecretStore& store, const platform::Digests& digests,
                                  const support::SecureString& sent, http::Response& response);

}  // namespace tallowby::ai_access
