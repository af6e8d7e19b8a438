// The HTTP client against the loopback fake service: limits, framing, failures by kind,
// cancellation in the middle of a body, redirects and the headers it sends.
#include "support/http.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/bounded_wait.h"
#include "fake_service.h"

namespace tallowby::support::http {
namespace {

using tallowby::testing::FakeService;
using tallowby::testing::ScriptedAnswer;
namespace ts = tallowby::testing;

constexpr BodyLimits kLimits{100, 50};

struct Exchange {
  FakeService service;
  Client client = std::move(Client::build(std::chrono::seconds(10)).value());

  Result<Response, FailureKind> get(ScriptedAnswer answer, Canceller* canceller = nullptr) {
    service.script(ts::kVerificationEndpoint, std::move(answer));
    return client.send(Request{Method::get, service.base_url() + "/desktop/connect", {}, nullptr, {}}, kLimits,
                       canceller);
  }
};

ScriptedAnswer framed(int status, std::string body, ScriptedAnswer::Framing framing, std::size_t declared = 0) {
  ScriptedAnswer a{status, std::move(body)};
  a.framing = framing;
  a.declared_length = declared;
  return a;
}

TEST(HttpClient, BodyLimitsByStatusAndFraming) {
  using F = ScriptedAnswer::Framing;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    BodyOutcome outcome;
    std::size_t size;
  };
  const Case cases[] = {
      {"exactly the limit", framed(200, std::string(100, 'a'), F::exact), BodyOutcome::complete, 100},
      {"one over, declared", framed(200, std::string(101, 'a'), F::exact), BodyOutcome::declared_too_long, 0},
      {"one over, chunked", framed(200, std::string(101, 'a'), F::chunked), BodyOutcome::stream_too_long, 0},
      {"exactly, chunked", framed(200, std::string(100, 'a'), F::chunked), BodyOutcome::complete, 100},
      {"error limit applies", framed(500, std::string(51, 'a'), F::exact), BodyOutcome::declared_too_long, 0},
      {"error exactly", framed(404, std::string(50, 'a'), F::exact), BodyOutcome::complete, 50},
      {"shorter than declared", framed(200, "abc", F::declared, 10), BodyOutcome::failed, 0},
  };
  for (const Case& c : cases) {
    Exchange x;
    auto answer = x.get(c.answer);
    ASSERT_TRUE(answer.ok()) << c.name;
    EXPECT_EQ(answer->status, c.answer.status) << c.name;
    EXPECT_EQ(answer->outcome, c.outcome) << c.name;
    EXPECT_EQ(answer->body.size(), c.size) << c.name;
  }
}

TEST(HttpClient, RedirectsAreAnswersNotFollowed) {
  Exchange x;
  ScriptedAnswer redirect{302, ""};
  redirect.content_type = "text/plain";
  auto answer = x.get(redirect);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(x.service.log().size(), 1u);
}

TEST(HttpClient, FailuresBeforeAnAnswerByKind) {
  {
    Exchange x;
    ScriptedAnswer dropped;
    dropped.drop = true;
    auto answer = x.get(dropped);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), FailureKind::request);
  }
  {
    std::string closed_url;
    {
      FakeService gone;
      closed_url = gone.base_url() + "/x";
    }
    auto client = Client::build(std::chrono::seconds(5));
    auto answer = client->send(Request{Method::get, closed_url, {}, nullptr, {}}, kLimits);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), FailureKind::connect);
  }
  {
    FakeService service;
    ScriptedAnswer slow{200, "late"};
    slow.delay = std::chrono::milliseconds(1500);
    service.script(ts::kVerificationEndpoint, slow);
    auto client = Client::build(std::chrono::milliseconds(300));
    auto answer = client->send(Request{Method::get, service.base_url() + "/desktop/connect", {}, nullptr, {}}, kLimits);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), FailureKind::timeout);
    EXPECT_EQ(failure_category(answer.error()), "timeout");
  }
}

TEST(HttpClient, ACancelStopsATransferInTheMiddleOfItsBody) {
  Exchange x;
  ScriptedAnswer slow = framed(200, std::string(80, 'a'), ScriptedAnswer::Framing::chunked);
  slow.body_delay = std::chrono::seconds(3);
  Canceller canceller;
  auto running = std::async(std::launch::async, [&] { return x.get(slow, &canceller); });
  ASSERT_TRUE(tallowby::testing::eventually([&] { return !x.service.log().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  canceller.cancel();
  auto answer = tallowby::testing::get_within(running, "the cancelled transfer");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), FailureKind::cancelled);
}

TEST(HttpClient, SendsOnlyItsOwnHeadersAndTheBody) {
  FakeService service;
  service.add_credential("secret-token");
  auto client = Client::build(std::chrono::seconds(5));
  const SecureString bearer(std::string_view("secret-token"));
  const std::string body(2 << 20, 'b');  // large enough that curl would otherwise ask to continue
  Request request{Method::post, service.base_url() + "/api/desktop/ai-access/sync",
                  {{"Content-Type", "application/json"}}, &bearer, body};
  auto answer = client->send(request, BodyLimits{8192, 8192});
  ASSERT_TRUE(answer.ok());
  const auto logged = service.log().at(0);
  EXPECT_EQ(logged.body, body);
  EXPECT_EQ(logged.headers.at("authorization"), "Bearer secret-token");
  EXPECT_EQ(logged.headers.at("content-type"), "application/json");
  for (const char* absent : {"user-agent", "accept", "expect", "accept-encoding"}) {
    EXPECT_FALSE(logged.headers.contains(absent)) << absent;
  }
}

TEST(HttpClient, RefusesAHeaderValueThatWouldBreakItsLine) {
  FakeService service;
  auto client = Client::build(std::chrono::seconds(5));
  const std::string url = service.base_url() + "/desktop/connect";
  const std::string_view values[] = {"a\r\nX-Evil: 1", "a\nX-Evil: 1", "a\rb", std::string_view("a\0b", 3)};
  for (std::string_view value : values) {
    auto as_header = client->send(Request{Method::get, url, {{"X-Test", std::string(value)}}, nullptr, {}}, kLimits);
    ASSERT_FALSE(as_header.ok()) << value;
    EXPECT_EQ(as_header.error(), FailureKind::builder) << value;
    const SecureString bearer(value);
    auto as_bearer = client->send(Request{Method::get, url, {}, &bearer, {}}, kLimits);
    ASSERT_FALSE(as_bearer.ok()) << value;
    EXPECT_EQ(as_bearer.error(), FailureKind::builder) << value;
  }
  EXPECT_TRUE(service.log().empty());
  // The same client still sends a sound request.
  auto sound = client->send(Request{Method::get, url, {{"X-Test", "a\tb c"}}, nullptr, {}}, kLimits);
  ASSERT_TRUE(sound.ok());
  EXPECT_EQ(service.log().at(0).headers.at("x-test"), "a\tb c");
}

}  // namespace
}  // namespace tallowby::support::http
