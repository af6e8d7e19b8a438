// Status and revoke against the fake service: each status, and what happens to the credential.
#include <gtest/gtest.h>

#include "ai_access/connection.h"
#include "service_fixture.h"

namespace tallowby::ai_access {
namespace {

using tallowby::testing::await_task;
using tallowby::testing::ScriptedAnswer;
using tallowby::testing::ServiceRig;
namespace ts = tallowby::testing;

// Every Rig registers this credential with the service and puts it in the store, so a fresh Rig
// starts out connected.
constexpr const char* kCredential = "tallowby-cred-test";

// Builds an answer with drop set. The tables expect service_unavailable for it, whether on status,
// revoke or sync.
ScriptedAnswer dropped() {
  ScriptedAnswer answer;
  answer.drop = true;
  return answer;
}

// Rows that need another starting state change the store after construction, for example by
// clearing the secret or making removal fail.
struct Rig : ServiceRig {
  Rig() {
    service.add_credential(kCredential);
    store().set_secret(kCredential);
  }
  // status() and revoke() run the coroutine on the app's runtime through await_task and block
  // until it returns its result.
  AiResult<ConnectionResult> status() {
    return await_task(app.runtime, get_ai_access_connection_status(app.app.service_access()));
  }
  AiResult<DisconnectResult> revoke() {
    return await_task(app.runtime, disconnect_ai_access(app.app.service_access()));
  }
};

TEST(ConnectionStatus, AnswersFromTheService) {
  Rig rig;
  auto connected = rig.status();
  ASSERT_TRUE(connected.ok());
  EXPECT_TRUE(connected->connected);
  EXPECT_EQ(connected->device_name, "Ana's laptop");
  // The stored credential must reach the service unchanged, as a Bearer authorization header.
  EXPECT_EQ(rig.service.log_of(ts::kStatusEndpoint).at(0).headers.at("authorization"),
            std::string("Bearer ") + kCredential);

  // Once the secret is cleared, status answers "not connected" locally. The log still holds a
  // single status request, so no second request was sent.
  rig.store().set_secret(std::nullopt);
  auto none = rig.status();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->connected);
  EXPECT_FALSE(none->device_name.has_value());
  EXPECT_EQ(rig.service.log_of(ts::kStatusEndpoint).size(), 1u);
}

TEST(ConnectionStatus, FailuresAndTheCredential) {
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    AiAccessError error;
    bool credential_kept;
  };
  // Only a 401 removes the credential, even when its body is 9000 bytes of plain text. A 200 that
  // says not connected also yields reconnect_required, but the credential is kept. A 200 whose
  // device is null, a 500, an unfollowed 302 and a dropped answer all give service_unavailable and
  // keep the credential.
  const std::vector<Case> cases = {
      {"401", {401, R"({"code":"authentication_required"})"}, reconnect_required(), false},
      {"401 with a long body", {401, std::string(9000, 'x'), "text/plain"}, reconnect_required(), false},
      {"not connected", {200, R"({"connected":false,"device":{"name":"Ana"}})"}, reconnect_required(), true},
      {"device null", {200, R"({"connected":true,"device":null})"}, service_unavailable(), true},
      {"500", {500, "oops", "text/plain"}, service_unavailable(), true},
      {"302 not followed", {302, ""}, service_unavailable(), true},
      {"dropped", dropped(), service_unavailable(), true},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh Rig, so one row's removal cannot affect the next.
    Rig rig;
    rig.service.script(ts::kStatusEndpoint, c.answer);
    auto result = rig.status();
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(rig.store().secret().has_value(), c.credential_kept) << c.name;
  }
}

TEST(ConnectionStatus, A401KeepsACredentialStoredMeanwhile) {
  Rig rig;
  // The 401 is delayed by 500 ms. That leaves time to store a new credential after the request has
  // been logged but before the answer arrives.
  ScriptedAnswer slow{401, R"({"code":"authentication_required"})"};
  slow.delay = std::chrono::milliseconds(500);
  rig.service.script(ts::kStatusEndpoint, slow);
  // Runs on its own thread, so this thread can change the store while the request is in flight.
  auto running = std::async(std::launch::async, [&] { return rig.status(); });
  ASSERT_TRUE(ts::wait_for_requests(rig.service, ts::kStatusEndpoint, 1));
  rig.store().set_secret("newer-credential");  // a new connection finished while the request ran
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), reconnect_required());
  // The 401 still reports reconnect_required, but the newer credential must survive it. Only the
  // credential that was sent may be removed.
  EXPECT_EQ(rig.store().secret(), "newer-credential");
}

TEST(ConnectionStatus, UnusableOrUnreadableCredentials) {
  {
    Rig rig;
    // When a 401 calls for removal and the store cannot remove, the removal failure is what gets
    // reported, not reconnect_required.
    rig.store().set_remove_fails(true);
    rig.service.script(ts::kStatusEndpoint, ScriptedAnswer{401, "{}"});
    auto result = rig.status();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), credential_store_failed(CredentialOperation::removing));
  }
  // A stored credential is opaque text: sent back byte for byte unless it is empty, not UTF-8, or
  // holds a byte that would end or cut the header line.
  const std::pair<std::string_view, bool> stored[] = {
      {"tok en~!", true},
      {"tab\tbed", true},
      {"t\xc3\xb6k\xe2\x82\xacn", true},
      {"del\x7f", true},
      {"bell\x07 esc\x1b", true},
      {"", false},
      {"\xff\xfe", false},
      {"t\xf6ken", false},
      {"abc\r\nX-Evil: 1", false},
      {"abc\nX-Evil: 1", false},
      {"abc\rX-Evil: 1", false},
      {std::string_view("tok\0en", 6), false},
  };
  // Each credential is also registered with the service, so the sendable ones get a 200.
  // Unsendable ones must fail with reconnect_required before any request is logged. In every row
  // the stored value must stay untouched, not be cleared.
  for (const auto& [credential, sendable] : stored) {
    Rig rig;
    rig.service.add_credential(std::string(credential));
    rig.store().set_secret(credential);
    auto result = rig.status();
    EXPECT_EQ(result.ok(), sendable) << credential;
    if (!sendable) {
      EXPECT_EQ(result.error(), reconnect_required()) << credential;
      EXPECT_TRUE(rig.service.log().empty()) << credential;
    }
    // Building a std::string from the view compares all six bytes of the row with the embedded
    // NUL.
    EXPECT_EQ(rig.store().secret(), std::string(credential)) << credential;
  }
  {
    Rig rig;
    // A read failure in the store is reported as its own error, with the reading operation named.
    rig.store().set_read_fails(true);
    auto result = rig.status();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), credential_store_failed(CredentialOperation::reading));
  }
}

TEST(Revoke, RemovesTheCredentialOnlyWhenTheServiceConfirms) {
  {
    Rig rig;
    // A default revoke succeeds and removes the credential on both sides: from the local store and
    // from the service's set.
    auto result = rig.revoke();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->disconnected);
    EXPECT_FALSE(rig.store().secret().has_value());
    EXPECT_FALSE(rig.service.credentials().contains(kCredential));
  }
  {
    Rig rig;
    // With no stored credential, revoke succeeds locally with deleted 0, and no request is sent.
    rig.store().set_secret(std::nullopt);
    auto result = rig.revoke();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(support::dump_compact(to_json(*result)), R"({"disconnected":true,"deleted":0})");
    EXPECT_TRUE(rig.service.log().empty());
  }
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    // The deleted count is compared only on success rows, and it defaults to 0.
    std::optional<AiAccessError> error;  // none: success
    bool credential_kept;
    std::uint64_t deleted = 0;
  };
  // A 401 counts as success with deleted 0 and removes the credential. The kept rows split by how
  // far the answer could be read. An unconfirmed 200 gives disconnect_failed_unconfirmed. A 500
  // with a JSON code gives disconnect_failed_kept. An 8193-byte text body, an incomplete record or
  // a dropped answer gives service_unavailable.
  const std::vector<Case> cases = {
      {"confirmed", {200, R"({"disconnected":true,"deleted":7})"}, std::nullopt, false, 7},
      {"401", {401, "{}"}, std::nullopt, false, 0},
      {"unconfirmed", {200, R"({"disconnected":false,"deleted":0})"}, disconnect_failed_unconfirmed(), true},
      {"invalid", {200, R"({"disconnected":true})"}, service_unavailable(), true},
      {"500", {500, R"({"code":"x"})"}, disconnect_failed_kept(), true},
      {"500 unreadable", {500, std::string(8193, 'x'), "text/plain"}, service_unavailable(), true},
      {"dropped", dropped(), service_unavailable(), true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.service.script(ts::kRevokeEndpoint, c.answer);
    auto result = rig.revoke();
    EXPECT_EQ(result.ok(), !c.error.has_value()) << c.name;
    // The error and the count are inspected only when the outcome matched, so a mismatch is
    // reported once by the ok() expectation and never reads the wrong member.
    if (c.error && !result.ok()) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
    }
    if (!c.error && result.ok()) {
      EXPECT_EQ(result->deleted, c.deleted) << c.name;
    }
    EXPECT_EQ(rig.store().secret().has_value(), c.credential_kept) << c.name;
  }
}

TEST(Revoke, TheCommandsAnswerJson) {
  Rig rig;
  auto status = rig.app.invoke("get_ai_access_connection_status");
  ASSERT_TRUE(status.ok());
  // Commands answer with the result records in their declared key order.
  EXPECT_EQ(support::dump_compact(*status), R"({"connected":true,"device_name":"Ana's laptop"})");
  // The 503 is scripted once. The first disconnect fails with the error code "disconnect_failed",
  // and the second call is expected to succeed with deleted 0.
  rig.service.script(ts::kRevokeEndpoint, ScriptedAnswer{503, "busy", "text/plain"});
  auto failed = rig.app.invoke("disconnect_ai_access");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error()["code"], "disconnect_failed");
  auto revoked = rig.app.invoke("disconnect_ai_access");
  ASSERT_TRUE(revoked.ok());
  EXPECT_EQ(support::dump_compact(*revoked), R"({"disconnected":true,"deleted":0})");
}

}  // namespace
}  // namespace tallowby::ai_access
