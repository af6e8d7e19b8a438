// The core's HTTP client on libcurl, handed out one client at a time.
#include <curl/curl.h>

#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {
namespace {

namespace http = support::http;

class ClientSession final : public HttpSession {
 public:
  explicit ClientSession(http::Client client) : client_(std::move(client)) {}
  support::Result<http::Response, http::FailureKind> send(const http::Request& request, http::BodyLimits limits,
                                                          http::Canceller* canceller) override {
    return client_.send(request, limits, canceller);
  }

 private:
  http::Client client_;
};

support::Result<std::unique_ptr<HttpSession>, http::FailureKind> build(std::chrono::milliseconds total_timeout) {
  auto client = http::Client::build(total_timeout);
  if (!client) return support::fail(client.error());
  return std::unique_ptr<HttpSession>(std::make_unique<ClientSession>(std::move(*client)));
}

constexpr HttpModule kTable{
    build,
    [](void* multi) { curl_multi_wakeup(static_cast<CURLM*>(multi)); },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::HttpModule* tallowby_http_module() { return &tallowby::platform::linux_os::kTable; }
