// HTTP on libcurl: an easy handle driven through a multi handle, so that a cancel from another
// thread wakes the transfer at once and stops it mid-body.
#pragma once

#include <memory>

#include "platform/http.h"

namespace tallowby::platform::linux_os {

class CurlClient final : public HttpClient {
 public:
  static support::Result<CurlClient, support::http::FailureKind> build(std::chrono::milliseconds total_timeout);

  CurlClient(CurlClient&&) noexcept;
  CurlClient& operator=(CurlClient&&) noexcept;
  ~CurlClient() override;

  support::Result<support::http::Response, support::http::FailureKind> send(
      const support::http::Request& request, support::http::BodyLimits limits,
      support::http::Canceller* canceller = nullptr) override;

 private:
  struct Handles;
  CurlClient(std::unique_ptr<Handles> handles, std::chrono::milliseconds timeout);
  std::unique_ptr<Handles> handles_;
  std::chrono::milliseconds timeout_;
};

class CurlHttp final : public Http {
 public:
  support::Result<std::unique_ptr<HttpClient>, support::http::FailureKind> client(
      std::chrono::milliseconds total_timeout) override;
};

}  // namespace tallowby::platform::linux_os
