// A core under test wired to the loopback fake service, and helpers to await service calls.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <string>

#include "common/bounded_wait.h"
#include "fake_service.h"
#include "platform/linux/curl_http.h"
#include "platform/opener.h"
#include "support/http.h"
#include "test_app.h"

namespace tallowby::testing {

// Runs a task on the app's runtime and waits for its value.
template <class T>
T await_task(support::Runtime& runtime, support::Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  runtime.spawn([](support::Task<T> t, std::promise<T>& p) -> support::Task<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), promise));
  return get_within(future, "a task on the runtime");
}

// The browser of the tests: visits the verification page, which approves the attempt.
class VisitingOpener : public platform::Opener {
 public:
  support::Status<> open_path(const std::string&) override { return support::fail("not a browser"); }
  support::Status<> open_folder(const std::string&) override { return support::fail("not a browser"); }
  support::Status<> open_url(const std::string& url) override {
    opened.push_back(url);
    if (!visit) return support::ok();
    auto client = platform::linux_os::CurlClient::build(std::chrono::seconds(10));
    if (!client) return support::fail("no client");
    auto answer = client->send(support::http::Request{support::http::Method::get, url, {}, nullptr, {}},
                               support::http::BodyLimits{1 << 16, 1 << 16});
    if (!answer || answer->status != 200) return support::fail("the page did not open");
    return support::ok();
  }

  bool visit = true;
  std::vector<std::string> opened;
};

// A fake service and a core whose service base URL points at it.
struct ServiceRig {
  explicit ServiceRig(FakeService::Options options = {}) : service(std::move(options)) {
    app.app.service.base_url = service.base_url();
  }
  platform::fake::FakeSecretStore& store() { return app.platform.secret_store; }

  FakeService service;
  TestApp app;
};

class ServiceTest : public ::testing::Test, public ServiceRig {};

// Waits until the service has logged `count` requests to `endpoint`; answers whether it did in time.
[[nodiscard]] inline bool wait_for_requests(const FakeService& service, const std::string& endpoint,
                                            std::size_t count) {
  return eventually([&] { return service.log_of(endpoint).size() >= count; });
}

}  // namespace tallowby::testing
