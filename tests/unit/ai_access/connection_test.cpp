// The connection attempt against the fake service: approval after the browser step, polling,
// cancellation at each stage, a second attempt, expiry and every failure of the exchange.
#include <gtest/gtest.h>

#include <future>

#include "ai_access/connection.h"
#include "service_fixture.h"
#include "support/json.h"

namespace tallowby::ai_access {
namespace {

using tallowby::testing::await_task;
using tallowby::testing::FakeService;
using tallowby::testing::ScriptedAnswer;
using tallowby::testing::ServiceRig;
using tallowby::testing::ServiceTest;
using tallowby::testing::VisitingOpener;
using tallowby::testing::wait_for_requests;
namespace ts = tallowby::testing;

// Runs one connection attempt to its end on the app's runtime, against the rig's service access
// and its AiAccessState, so that each test sees the finished result and the state that attempt
// left behind.
AiResult<ConnectionResult> connect(ServiceRig& rig, platform::Opener& opener) {
  return await_task(rig.app.runtime,
                    connect_ai_access(rig.app.app.service_access(), rig.app.states.get<AiAccessState>(), opener));
}

// A 409 whose code is attempt_pending is the answer that keeps the attempt polling; a 400 with the
// same code is a failure instead (see EachFailureOfTheExchange).
ScriptedAnswer pending() { return ScriptedAnswer{409, R"({"code":"attempt_pending"})"}; }

TEST_F(ServiceTest, ConnectWaitsForTheBrowserThenStoresTheCredential) {
  app.platform.system.set_env("COMPUTERNAME", "DESK-01");
  // The first exchange is scripted as pending; the next one gets the fake's own approval, which is
  // why two exchanges are logged below.
  service.script(ts::kExchangeEndpoint, pending());
  VisitingOpener browser;
  auto result = connect(*this, browser);
  ASSERT_TRUE(result.ok()) << result.error().code;
  EXPECT_TRUE(result->connected);
  EXPECT_EQ(result->device_name, "Ana's laptop");

  ASSERT_EQ(browser.opened.size(), 1u);
  // rfind with position 0 is a prefix test: the opened link must begin with the service's own
  // connect page and carry the attempt id.
  EXPECT_EQ(browser.opened[0].rfind(service.base_url() + "/desktop/connect?attempt=", 0), 0u);
  // The credential that was stored must be one the fake service actually issued, not just any
  // non-empty secret.
  auto stored = store().secret();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(service.credentials().contains(*stored));
  EXPECT_EQ(service.log_of(ts::kExchangeEndpoint).size(), 2u);

  const auto start = service.log_of(ts::kStartEndpoint).at(0);
  auto body = support::parse_json(start.body);
  ASSERT_TRUE(body.ok());
  // The start body must begin with device_name and then verifier_challenge, in that order; the
  // name is the fixed prefix plus the COMPUTERNAME set above.
  EXPECT_EQ(start.body.find("{\"device_name\":\"Tallowby Desktop on DESK-01\",\"verifier_challenge\":"), 0u);
  EXPECT_EQ(start.headers.at("content-type"), "application/json");
  // The start request carries only the headers it needs; each of these must be absent.
  for (const char* absent : {"user-agent", "accept", "expect", "authorization"}) {
    EXPECT_FALSE(start.headers.contains(absent)) << absent;
  }
  // A successful attempt must clear the connecting flag, or every later connect would fail as
  // already in progress.
  EXPECT_FALSE(app.states.get<AiAccessState>().connecting.load());
}

// With a 30 second poll interval the attempt sits in its wait after the first exchange, so the
// cancel below must cut that wait short rather than let another poll fire; the single logged
// exchange at the end proves it did.
TEST(Connect, CancelDuringTheWaitEndsTheAttemptAndStoresNothing) {
  FakeService::Options slow_polls;
  slow_polls.poll_interval_seconds = 30;
  ServiceRig rig(slow_polls);
  VisitingOpener browser;
  browser.visit = false;
  auto running = std::async(std::launch::async, [&] { return connect(rig, browser); });
  ASSERT_TRUE(wait_for_requests(rig.service, ts::kExchangeEndpoint, 1));

  auto& state = rig.app.states.get<AiAccessState>();
  // While the first attempt is running, a second connect is refused at once with
  // connection_in_progress and does not disturb the first.
  auto second = connect(rig, browser);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), connection_in_progress());

  EXPECT_TRUE(cancel_ai_access_connection(state));
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), connection_cancelled());
  EXPECT_FALSE(rig.store().secret().has_value());
  EXPECT_FALSE(state.connecting.load());
  // Cancelling reports true only while an attempt is running; once it has ended there is nothing
  // left to cancel.
  EXPECT_FALSE(cancel_ai_access_connection(state));
  EXPECT_EQ(rig.service.log_of(ts::kExchangeEndpoint).size(), 1u);
}

// The credential arrives chunked with a two second delay in its body, so the cancel lands while
// the answer is still being read; the credential in it must be dropped, not stored.
TEST(Connect, CancelWhileTheCredentialArrivesStoresNothing) {
  ServiceRig rig;
  ScriptedAnswer slow{200, R"({"credential":"late-credential","device":{"name":"Ana"}})"};
  slow.framing = ScriptedAnswer::Framing::chunked;
  slow.body_delay = std::chrono::seconds(2);
  rig.service.script(ts::kExchangeEndpoint, slow);
  VisitingOpener browser;
  auto running = std::async(std::launch::async, [&] { return connect(rig, browser); });
  ASSERT_TRUE(wait_for_requests(rig.service, ts::kExchangeEndpoint, 1));
  EXPECT_TRUE(cancel_ai_access_connection(rig.app.states.get<AiAccessState>()));
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), connection_cancelled());
  EXPECT_FALSE(rig.store().secret().has_value());
}

// The start answer's expiry already lies behind the fake clock, so the attempt fails after opening
// the browser once and before sending any exchange.
TEST_F(ServiceTest, AnExpiredAttemptEndsAfterTheBrowserAndBeforeAnyExchange) {
  service.script(ts::kStartEndpoint,
                 ScriptedAnswer{200, R"({"attempt_id":"a1","verification_url":")" + service.base_url() +
                                         R"(/desktop/connect?attempt=a1","expires_at":"2020-01-01T00:00:00Z",)"
                                         R"("poll_interval_seconds":1})"});
  VisitingOpener browser;
  browser.visit = false;
  auto result = connect(*this, browser);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), attempt_expired());
  EXPECT_EQ(browser.opened.size(), 1u);
  EXPECT_TRUE(service.log_of(ts::kExchangeEndpoint).empty());
}

// Each case scripts an exchange that succeeds at once: a live expiry yields exactly one exchange
// and success, a past one yields attempt_expired and none. The cases include leap seconds, a
// fractional time with an offset, and values near the limits of a signed 64-bit nanosecond count,
// so the comparison must not overflow or wrap at the extremes.
TEST(Connect, TheExpiryIsJudgedOverTheWholeDateRange) {
  // The fake system's clock stands in 2023.
  const std::pair<std::string, bool> cases[] = {
      {"9999-12-31T23:59:59Z", true},      {"2262-04-12T00:00:00Z", true}, {"2030-06-30T23:59:60Z", true},
      {"2099-01-01T00:00:00.5+14:00", true}, {"1500-01-01T00:00:00Z", false}, {"1677-01-01T00:00:00Z", false},
      {"2016-12-31T23:59:60Z", false},     {"0000-01-01T00:00:00Z", false},
  };
  for (const auto& [expires, live] : cases) {
    ServiceRig rig;
    rig.service.script(ts::kStartEndpoint,
                       ScriptedAnswer{200, R"({"attempt_id":"a1","verification_url":")" + rig.service.base_url() +
                                               R"(/desktop/connect?attempt=a1","expires_at":")" + expires +
                                               R"(","poll_interval_seconds":1})"});
    rig.service.script(ts::kExchangeEndpoint, ScriptedAnswer{200, R"({"credential":"c-1","device":{"name":"A"}})"});
    VisitingOpener browser;
    browser.visit = false;
    auto result = connect(rig, browser);
    if (live) {
      EXPECT_TRUE(result.ok()) << expires << ": " << (result.ok() ? "" : result.error().code);
      EXPECT_EQ(rig.service.log_of(ts::kExchangeEndpoint).size(), 1u) << expires;
    } else {
      ASSERT_FALSE(result.ok()) << expires;
      EXPECT_EQ(result.error(), attempt_expired()) << expires;
      EXPECT_TRUE(rig.service.log_of(ts::kExchangeEndpoint).empty()) << expires;
    }
  }
}

// Every rejected start answer must stop the attempt before the browser opens and before any
// exchange, and must leave connecting cleared; only a link to a foreign host gets its own error.
TEST(Connect, EachFailureOfTheStartAnswer) {
  const std::string link = "/desktop/connect?attempt=a1";
  auto start_body = [&](const std::string& base, const std::string& expires, const std::string& interval) {
    return R"({"attempt_id":"a1","verification_url":")" + base + link + R"(","expires_at":")" + expires +
           R"(","poll_interval_seconds":)" + interval + "}";
  };
  struct Case {
    std::string name;
    std::function<ScriptedAnswer(const std::string& base)> answer;
    AiAccessError error;
  };
  // The poll interval must lie between 1 and 300 seconds, so 0 and 301 are refused; a redirect, a
  // record missing fields and an unparseable time are all service_unavailable.
  const std::vector<Case> cases = {
      {"server error", [](auto&) { return ScriptedAnswer{500, "<html>down</html>", "text/html"}; },
       service_unavailable()},
      {"redirect", [](auto&) { return ScriptedAnswer{302, ""}; }, service_unavailable()},
      {"not a record", [](auto&) { return ScriptedAnswer{200, R"({"attempt_id":"a1"})"}; }, service_unavailable()},
      {"bad time", [&](auto& base) { return ScriptedAnswer{200, start_body(base, "tomorrow", "1")}; },
       service_unavailable()},
      {"interval 0", [&](auto& base) { return ScriptedAnswer{200, start_body(base, "2099-01-01T00:00:00Z", "0")}; },
       service_unavailable()},
      {"interval 301",
       [&](auto& base) { return ScriptedAnswer{200, start_body(base, "2099-01-01T00:00:00Z", "301")}; },
       service_unavailable()},
      {"foreign link",
       [&](auto&) { return ScriptedAnswer{200, start_body("https://evil.example", "2099-01-01T00:00:00Z", "1")}; },
       invalid_verification_url()},
      {"too long",
       [&](auto& base) {
         std::string body = start_body(base, "2099-01-01T00:00:00Z", "1");
         // The inserted text adds 9 characters besides the padding (the 8 of the opening ,"pad":"
         // and the closing quote), so the body comes to 16385 characters, one over the 16384
         // limit.
         body.insert(body.size() - 1, ",\"pad\":\"" + std::string(16385 - body.size() - 9, 'x') + "\"");
         return ScriptedAnswer{200, body};
       },
       service_unavailable()},
  };
  for (const Case& c : cases) {
    ServiceRig rig;
    rig.service.script(ts::kStartEndpoint, c.answer(rig.service.base_url()));
    VisitingOpener browser;
    auto result = connect(rig, browser);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_TRUE(browser.opened.empty()) << c.name;
    EXPECT_TRUE(rig.service.log_of(ts::kExchangeEndpoint).empty()) << c.name;
    EXPECT_FALSE(rig.app.states.get<AiAccessState>().connecting.load()) << c.name;
  }
}

// The same padding sized to 16384 gives a body of exactly the limit; chunked framing keeps its
// length undeclared, so the reader must count the bytes itself and still accept it.
TEST(Connect, AStartAnswerOfExactlyTheLimitIsRead) {
  ServiceRig rig;
  std::string body = R"({"attempt_id":"a1","verification_url":")" + rig.service.base_url() +
                     R"(/desktop/connect?attempt=a1","expires_at":"2020-01-01T00:00:00Z","poll_interval_seconds":1})";
  body.insert(body.size() - 1, ",\"pad\":\"" + std::string(16384 - body.size() - 9, 'x') + "\"");
  ASSERT_EQ(body.size(), 16384u);
  ScriptedAnswer answer{200, body};
  answer.framing = ScriptedAnswer::Framing::chunked;
  rig.service.script(ts::kStartEndpoint, answer);
  VisitingOpener browser;
  browser.visit = false;
  auto result = connect(rig, browser);
  ASSERT_FALSE(result.ok());
  // The expiry in this body is past on purpose: reaching attempt_expired proves the whole body was
  // read and parsed.
  EXPECT_EQ(result.error(), attempt_expired());  // got as far as the expiry check
}

// Only the four specific codes become their own errors; anything else, including a pending code on
// a 400, a numeric code, a success missing the device, or a credential with a line break, is
// service_unavailable, and no case stores a credential.
TEST(Connect, EachFailureOfTheExchange) {
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    AiAccessError error;
  };
  const std::vector<Case> cases = {
      {"consumed", {409, R"({"code":"attempt_consumed"})"}, attempt_consumed()},
      {"expired", {410, R"({"code":"attempt_expired"})"}, attempt_expired()},
      {"cancelled in browser", {400, R"({"code":"attempt_cancelled"})"}, attempt_cancelled()},
      {"bad verifier", {400, R"({"code":"invalid_verifier"})"}, invalid_verifier()},
      {"pending with 400", {400, R"({"code":"attempt_pending"})"}, service_unavailable()},
      {"not json", {500, "Internal error", "text/plain"}, service_unavailable()},
      {"numeric code", {409, R"({"code":409})"}, service_unavailable()},
      {"invalid success", {200, R"({"credential":"c"})"}, service_unavailable()},
      {"credential with a line break", {200, R"({"credential":"c\r\nX: y","device":{"name":"A"}})"},
       service_unavailable()},
  };
  for (const Case& c : cases) {
    ServiceRig rig;
    rig.service.script(ts::kExchangeEndpoint, c.answer);
    VisitingOpener browser;
    auto result = connect(rig, browser);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_FALSE(rig.store().secret().has_value()) << c.name;
  }
}

TEST(Connect, FailuresBeforeAndAfterTheService) {
  {
    ServiceRig rig;
    // When random bytes cannot be drawn no verifier exists, so the attempt fails before a single
    // request reaches the service.
    rig.app.platform.system.set_random_fails(true);
    VisitingOpener browser;
    auto result = connect(rig, browser);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), service_unavailable());
    EXPECT_TRUE(rig.service.log().empty());
  }
  {
    ServiceRig rig;
    // The exchange succeeds but saving fails: the error names the saving operation and the
    // connecting flag is still cleared.
    rig.store().set_write_fails(true);
    VisitingOpener browser;
    auto result = connect(rig, browser);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), credential_store_failed(CredentialOperation::saving));
    EXPECT_FALSE(rig.app.states.get<AiAccessState>().connecting.load());
  }
  {
    ServiceRig rig;
    VisitingOpener browser;
    browser.visit = false;
    // A base URL of plain http to a host other than this machine is refused as
    // service_unavailable.
    rig.app.app.service.base_url = "http://198.51.100.7";  // plain http off this machine
    auto result = connect(rig, browser);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), service_unavailable());
  }
}

// Storing the older attempt's credential ends it, so a newer attempt can begin; destroying the
// older guard afterwards must not clear the newer attempt's connecting flag, and the cancel must
// reach the newer attempt's receiver.
TEST(ConnectionAttempt, AnOlderAttemptsEndLeavesANewerAttemptAlone) {
  AiAccessState state;
  platform::fake::FakeSecretStore store;
  std::optional<AttemptGuard> older(begin_connection_attempt(state).value());
  ASSERT_TRUE(store_connection_credential(state, store, "first", older->receiver()).ok());
  EXPECT_FALSE(state.connecting.load());

  auto newer = begin_connection_attempt(state);
  ASSERT_TRUE(newer.ok());
  older.reset();  // the older attempt ends only now
  EXPECT_TRUE(state.connecting.load());
  EXPECT_TRUE(cancel_ai_access_connection(state));
  EXPECT_TRUE(newer->receiver().cancelled());
  // A cancelled attempt's credential is refused, so the store still holds the first one.
  EXPECT_FALSE(store_connection_credential(state, store, "second", newer->receiver()).ok());
  EXPECT_EQ(store.secret(), "first");
}

TEST(Connect, TheCommandUsesThePlatformOpener) {
  // The fake opener does not visit; the service approves at the first exchange.
  FakeService::Options approving;
  approving.auto_approve = true;
  ServiceRig rig(approving);
  // The command goes through the app's own opener; with auto_approve set, the first exchange
  // already succeeds, so one opener call is enough.
  auto reply = rig.app.invoke("connect_ai_access");
  ASSERT_TRUE(reply.ok()) << support::dump_compact(reply.error());
  EXPECT_EQ(support::dump_compact(*reply), R"({"connected":true,"device_name":"Ana's laptop"})");
  EXPECT_EQ(rig.app.platform.opener.calls().size(), 1u);
  auto cancel = rig.app.invoke("cancel_ai_access_connection");
  ASSERT_TRUE(cancel.ok());
  // Cancelling once the connect has finished reports false: no attempt is left running.
  EXPECT_EQ(*cancel, false);
}

}  // namespace
}  // namespace tallowby::ai_access
