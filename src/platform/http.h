// Requests to HTTP servers: clients with their own connection cache and a total time limit per
// request (the request and answer types are in support/http.h).
#pragma once

#include <chrono>
#include <memory>

#include "support/http.h"
#include "support/result.h"

namespace tallowby::platform {

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends the request and reads the body under the limit for the answer's status. Blocks.
  // A failure means no answer head arrived (or the canceller stopped the request first); a
  // header value holding CR, LF or NUL is a `builder` failure and nothing is sent.
  virtual support::Result<support::http::Response, support::http::FailureKind> send(
      const support::http::Request& request, support::http::BodyLimits limits,
      support::http::Canceller* canceller = nullptr) = 0;
};

class Http {
 public:
  virtual ~Http() = default;

  // A client whose every request, head and body included, ends after `total_timeout`.
  virtual support::Result<std::unique_ptr<HttpClient>, support::http::FailureKind> client(
      std::chrono::milliseconds total_timeout) = 0;
};

}  // namespace tallowby::platform
