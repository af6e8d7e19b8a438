// The generate request against the fake service: the body and its related-copy filter, each
// status and body rule, the credential after a 401, and the diagnostics events.
#include <gtest/gtest.h>

#include <thread>

#include "ai_access/generate.h"
#include "support/diagnostics.h"
#include "service_fixture.h"

namespace tallowby::ai_access {
namespace {

using support::Json;
using tallowby::testing::await_task;
using tallowby::testing::ScriptedAnswer;
using tallowby::testing::ServiceRig;
namespace ts = tallowby::testing;

// The rig registers this credential with the service and puts it in the store, so requests
// authenticate unless a case removes it.
constexpr const char* kCredential = "glint-credential";

// Records may arrive on the request's thread while the test reads them, so every access takes the
// mutex; records() hands back a copy, letting events() and find() walk it without holding the
// lock.
class CapturingSink : public support::DiagnosticSink {
 public:
  void record(const support::DiagnosticRecord& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back(r);
  }
  void span(std::string_view, std::uint64_t) override {}
  std::vector<support::DiagnosticRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.event);
    return out;
  }
  std::optional<support::DiagnosticRecord> find(std::string_view event) {
    for (const auto& r : records()) {
      if (r.event == event) return r;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<support::DiagnosticRecord> records_;
};

// Builds a related copy from a fixed source app, with an optional page title; the filter below
// looks at its content and title.
library::GlintRelatedCopy copy(std::string content, std::optional<std::string> page_title = std::nullopt) {
  library::GlintRelatedCopy c;
  c.content = std::move(content);
  c.context.source_app = "Mail";
  c.context.page_title = std::move(page_title);
  c.relevance_score = 0.5;
  return c;
}

// Each rig installs its own sink as the global diagnostic sink and removes it in its destructor,
// so records from one rig never reach the next.
struct GenerateRig : ServiceRig {
  GenerateRig() {
    service.add_credential(kCredential);
    store().set_secret(kCredential);
    support::set_diagnostic_sink(sink);
  }
  ~GenerateRig() { support::set_diagnostic_sink(nullptr); }

  AiResult<std::string> generate(std::vector<library::GlintRelatedCopy> related = {}) {
    // The text above the caret is the only context text the request body is expected to carry (see
    // the body checked below).
    library::CapturedContext context{std::string(64, 'a'), "Dear Ana,\n", std::nullopt, std::nullopt, false};
    // The coroutine sets the thread's label before calling, so events recorded without their own
    // label carry the thread's, and the payload events carry the label passed in.
    return await_task(app.runtime,
                      [](ai_access::ServiceAccess access, library::CapturedContext c,
                         std::vector<library::GlintRelatedCopy> r) -> support::Task<AiResult<std::string>> {
                        // The attempt's thread holds its label while it calls the request.
                        support::set_diagnostic_label("attempt-7");
                        co_return co_await request_glint_candidate(access, c, r, "glint-label");
                      }(app.app.service_access(), std::move(context), std::move(related)));
  }

  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
};

// A copy that looks like a password, or whose page title looks like a verification code, is left
// out; only the first and last copies are sent, in order, with absent fields as null.
TEST(Generate, SendsTheContextAndOnlyUnrestrictedCopies) {
  GenerateRig rig;
  auto result = rig.generate({copy("Meeting notes", "Team page"), copy("password: hunter2hunter2"),
                              copy("Plain text", "Your verification code 123456"), copy("Other notes")});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, "Thanks, I will send it today.");
  const auto request = rig.service.log_of(ts::kGenerateEndpoint).at(0);
  EXPECT_EQ(request.body,
            R"({"context":{"text_above_caret":"Dear Ana,\n","target_app":null,"window_title":null},)"
            R"("related_copies":[{"content":"Meeting notes","source_app":"Mail","window_title":null,)"
            R"("source_url":null,"page_title":"Team page"},{"content":"Other notes","source_app":"Mail",)"
            R"("window_title":null,"source_url":null,"page_title":null}]})");
  EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kCredential);
  EXPECT_EQ(request.headers.at("content-type"), "application/json");

  EXPECT_EQ(rig.sink->events(), (std::vector<std::string>{"generation_start", "desktop_payload", "desktop_http",
                                                          "response", "candidate_received", "generation_success"}));
  auto payload = rig.sink->find("desktop_payload");
  EXPECT_EQ(payload->label, "glint-label");
  // The payload event records null for the context and one null per copy that was sent, never the
  // content itself.
  EXPECT_EQ(payload->value.dump(), R"({"context":null,"related":[null,null]})");
  EXPECT_EQ(rig.sink->find("response")->label, "attempt-7");
  EXPECT_EQ(rig.sink->find("response")->value["body_category"], "json");
}

// Filtering every copy out does not cancel the request; it goes with an empty related_copies
// array.
TEST(Generate, WhenAllCopiesAreLeftOutTheRequestStillGoes) {
  GenerateRig rig;
  ASSERT_TRUE(rig.generate({copy("password: hunter2hunter2")}).ok());
  EXPECT_NE(rig.service.log_of(ts::kGenerateEndpoint).at(0).body.find(R"("related_copies":[])"), std::string::npos);
}

TEST(Generate, StatusAndBodyRules) {
  auto candidate = [](const std::string& text) { return Json{{"candidate", text}}.dump(); };
  std::string two_byte_8000;
  // 8000 two-byte characters are 16000 bytes yet pass, because the candidate limit counts
  // characters, and 8001 plain characters fail.
  for (int i = 0; i < 8000; ++i) two_byte_8000 += "\xc3\xa9";
  std::string exact = candidate("ok");
  // The pad adds 9 characters besides its x's, so the body is exactly 32768 bytes, the largest
  // accepted.
  exact.insert(exact.size() - 1, ",\"pad\":\"" + std::string(32768 - exact.size() - 9, 'p') + "\"");
  ScriptedAnswer declared{200, candidate("never read")};
  declared.framing = ScriptedAnswer::Framing::declared;
  // A declared length of 32769 is rejected from the head alone; the body is never read.
  declared.declared_length = 32769;
  // Chunked with no declared length, 40000 spaces before the JSON push the body past 32768 while
  // it streams, so it is rejected partway through.
  ScriptedAnswer streamed{200, std::string(40000, ' ') + candidate("x")};
  streamed.framing = ScriptedAnswer::Framing::chunked;
  ScriptedAnswer dropped;
  dropped.drop = true;

  struct Case {
    std::string name;
    ScriptedAnswer answer;
    AiResult<std::string> expected;
    bool credential_kept = true;
    std::string event = "";  // an event the case must record
  };
  // Only 401 removes the stored credential, even with a long non-JSON body; 403, redirects, server
  // errors and a dropped connection all keep it.
  const std::vector<Case> cases = {
      {"trimmed", {200, candidate(" \n Hello Ana \t")}, std::string("Hello Ana")},
      {"8000 two-byte characters", {200, candidate(two_byte_8000)}, two_byte_8000},
      {"8001 characters", {200, candidate(std::string(8001, 'x'))}, support::fail(generation_invalid_candidate()),
       true, "candidate_failed"},
      {"only white space", {200, candidate(" \n\t ")}, support::fail(generation_invalid_candidate())},
      {"not json", {200, "Hello", "text/plain"}, support::fail(service_unavailable()), true, "parse_failed"},
      {"no candidate", {200, R"({"text":"Hello"})"}, support::fail(service_unavailable())},
      {"declared too long", declared, support::fail(service_unavailable()), true, "body_rejected"},
      {"exactly the limit", {200, exact}, std::string("ok")},
      {"streamed too long", streamed, support::fail(service_unavailable()), true, "body_rejected"},
      {"401", {401, R"({"code":"authentication_required"})"}, support::fail(reconnect_required()), false},
      {"401 long body", {401, std::string(9000, 'x'), "text/plain"}, support::fail(reconnect_required()), false},
      {"403", {403, R"({"code":"authentication_required"})"}, support::fail(generation_refused()), true,
       "http_failed"},
      {"302", {302, ""}, support::fail(generation_refused())},
      {"500 html", {500, "<html>oops</html>", "text/html; charset=utf-8"}, support::fail(generation_refused())},
      {"restricted", {400, R"({"code":"restricted_data"})"}, support::fail(restricted_data())},
      {"dropped", dropped, support::fail(generation_unreachable()), true, "send_failed"},
  };
  for (const Case& c : cases) {
    GenerateRig rig;
    rig.service.script(ts::kGenerateEndpoint, c.answer);
    auto result = rig.generate();
    ASSERT_EQ(result.ok(), c.expected.ok()) << c.name;
    if (result.ok()) {
      EXPECT_EQ(*result, *c.expected) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.expected.error()) << c.name;
    }
    // Checks after every case whether the credential survived, as each case expects.
    EXPECT_EQ(rig.store().secret().has_value(), c.credential_kept) << c.name;
    if (!c.event.empty()) {
      EXPECT_TRUE(rig.sink->find(c.event).has_value()) << c.name;
    }
  }
}

TEST(Generate, DiagnosticsOfAnHtmlErrorAndARefusedBody) {
  {
    GenerateRig rig;
    rig.service.script(ts::kGenerateEndpoint, ScriptedAnswer{500, "<html>oops</html>", "text/html"});
    ASSERT_FALSE(rig.generate().ok());
    auto response = rig.sink->find("response");
    EXPECT_EQ(response->value["body_category"], "html");
    // 17 is the length of the html body scripted above.
    EXPECT_EQ(response->value["content_length"], 17);
    EXPECT_EQ(rig.sink->find("http_failed")->value.dump(), R"({"category":"non_api_error_body","status":500})");
  }
  {
    GenerateRig rig;
    ScriptedAnswer declared{200, "{}"};
    declared.framing = ScriptedAnswer::Framing::declared;
    declared.declared_length = 32769;
    rig.service.script(ts::kGenerateEndpoint, declared);
    ASSERT_FALSE(rig.generate().ok());
    EXPECT_EQ(rig.sink->find("body_rejected")->value.dump(), R"({"category":"content_length_limit","limit":32768})");
  }
  {
    GenerateRig rig;
    rig.service.script(ts::kGenerateEndpoint, ScriptedAnswer{418, R"({"code":"teapot"})"});
    ASSERT_FALSE(rig.generate().ok());
    EXPECT_EQ(rig.sink->find("http_failed")->value["category"], "other_api_error");
  }
}

// The service holds the rest of the body until the response event exists, so the event must be
// recorded as soon as the head arrives; with chunked framing the head declares no length, so
// content_length is recorded as null.
TEST(Generate, RecordsTheAnswerHeadWhileTheBodyStalls) {
  GenerateRig rig;
  ScriptedAnswer stalled{200, Json{{"candidate", "Late but whole"}}.dump()};
  stalled.framing = ScriptedAnswer::Framing::chunked;
  // The rest of the body waits for the head's events. Were they recorded only after the body,
  // nothing would end the wait but the client's own time limit, and the answer would be lost.
  stalled.before_rest = [&rig] {
    // Bounded: a missing event then fails the checks below instead of hanging the service.
    tallowby::testing::eventually([&rig] { return rig.sink->find("response").has_value(); });
  };
  rig.service.script(ts::kGenerateEndpoint, stalled);
  auto result = rig.generate();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, "Late but whole");
  EXPECT_EQ(rig.sink->events(), (std::vector<std::string>{"generation_start", "desktop_payload", "desktop_http",
                                                          "response", "candidate_received", "generation_success"}));
  EXPECT_EQ(rig.sink->find("desktop_http")->label, "glint-label");
  EXPECT_TRUE(rig.sink->find("response")->value["content_length"].is_null());
}

// With no stored credential nothing is sent and the result is reconnect_required; a store that
// cannot be read gives credential_store_failed for reading instead.
TEST(Generate, WithoutACredentialNothingIsSent) {
  GenerateRig rig;
  rig.store().set_secret(std::nullopt);
  auto result = rig.generate();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), reconnect_required());
  EXPECT_TRUE(rig.service.log().empty());
  EXPECT_EQ(rig.sink->find("credential_failed")->value.dump(), R"({"category":"credential_missing"})");

  rig.store().set_secret(kCredential);
  rig.store().set_read_fails(true);
  auto unreadable = rig.generate();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), credential_store_failed(CredentialOperation::reading));
}

// Only exact lowercase json or html media types are recognised, with parameters allowed; other
// case, a trailing control character, another type or no header at all give other.
TEST(BodyCategory, FromTheContentType) {
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {"application/json; charset=utf-8", "json"}, {"text/html", "html"}, {"Application/JSON", "other"},
      {std::nullopt, "other"}, {"application/json\x01", "other"}, {"text/plain", "other"},
  };
  for (const auto& [type, category] : cases) EXPECT_EQ(body_category(type), category) << type.value_or("none");
}

}  // namespace
}  // namespace tallowby::ai_access
