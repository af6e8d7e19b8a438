// Strict answer parsing: every record as a table of bodies that must and must not be accepted.
#include "ai_access/responses.h"

#include <gtest/gtest.h>

namespace tallowby::ai_access {
namespace {

struct Case {
  const char* body;
  bool valid;
};

// Runs `parse` over every row and streams the body into any failure message, so a failing row
// names itself; `parse` can be any callable whose result has ok() and error().
template <class Parse>
void expect_table(Parse parse, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto parsed = parse(c.body);
    EXPECT_EQ(parsed.ok(), c.valid) << c.body;
    // Every rejection must map to the same service_unavailable error, whatever the cause: wrong
    // type, missing key, repeated key or text that is not JSON.
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error(), service_unavailable()) << c.body;
    }
  }
}

TEST(ParseResponses, StartResponse) {
  // Unknown extra keys are tolerated, but poll_interval_seconds must be a plain non-negative
  // integer: -1, 2.5, 5.0 and the string "5" are refused, and so is 18446744073709551616, which is
  // 2^64 and one past the largest 64-bit unsigned value. A missing key, a null string, a repeated
  // listed key, a top-level array, an empty body and non-JSON text are refused as well.
  expect_table(parse_start_response, {
      {R"({"attempt_id":"a","verification_url":"u","expires_at":"t","poll_interval_seconds":5})", true},
      {R"({"attempt_id":"a","verification_url":"u","expires_at":"t","poll_interval_seconds":5,"x":[1]})", true},
      {R"({"attempt_id":"a","verification_url":"u","expires_at":"t","poll_interval_seconds":-1})", false},
      {R"({"attempt_id":"a","verification_url":"u","expires_at":"t","poll_interval_seconds":2.5})", false},
      {R"({"attempt_id":"a","verification_url":"u","expires_at":"t","poll_interval_seconds":5.0})", false},
      {R"({"attempt_id":"a","verification_url":"u","expires_at":"t","poll_interval_seconds":"5"})", false},
      {R"({"attempt_id":"a","verification_url":"u","poll_interval_seconds":5})", false},
      {R"({"attempt_id":null,"verification_url":"u","expires_at":"t","poll_interval_seconds":5})", false},
      {R"({"attempt_id":"a","attempt_id":"b","verification_url":"u","expires_at":"t","poll_interval_seconds":5})",
       false},
      {R"({"attempt_id":"a","verification_url":"u","expires_at":"t","poll_interval_seconds":18446744073709551616})",
       false},
      {R"([{"attempt_id":"a"}])", false},
      {"", false},
      {"not json", false},
  });
  // Beyond accept or refuse, a valid body must carry its values through: the id is read back with
  // view(), and the interval as the unsigned 7.
  auto start =
      parse_start_response(R"({"attempt_id":"a1","verification_url":"u","expires_at":"t","poll_interval_seconds":7})");
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->attempt_id.view(), "a1");
  EXPECT_EQ(start->poll_interval_seconds, 7u);
}

TEST(ParseResponses, ExchangeResponseKeepsCredentialsOpaqueButForLineBreaksAndNul) {
  // Credentials stay opaque text with few exceptions: CR, LF and an escaped NUL are refused, while
  // non-ASCII text, tab, DEL and other control characters pass. The device must be an object
  // holding one name, and a numeric credential is refused.
  expect_table(parse_exchange_response, {
      {R"({"credential":"tok-123_~","device":{"name":"Ana"}})", true},
      {R"({"credential":"tok","device":{"name":"Ana","extra":1}})", true},
      {R"({"credential":"tok","device":null})", false},
      {R"({"credential":"tok","device":{}})", false},
      {R"({"credential":"tok","device":{"name":"a","name":"b"}})", false},
      {R"({"credential":"tok\r\nX-Evil: 1","device":{"name":"Ana"}})", false},
      {R"({"credential":"tok\u0000","device":{"name":"Ana"}})", false},
      {R"({"credential":"tok\r","device":{"name":"Ana"}})", false},
      {R"({"credential":"tok\n","device":{"name":"Ana"}})", false},
      {R"({"credential":"tök€n","device":{"name":"Ana"}})", true},
      {R"({"credential":"a\tb","device":{"name":"Ana"}})", true},
      {R"({"credential":"a\u007fb\u0001 ","device":{"name":"Ana"}})", true},
      {R"({"credential":5,"device":{"name":"Ana"}})", false},
  });
}

TEST(ParseResponses, StatusDisconnectAndSyncRecords) {
  // connected must be a JSON boolean, not the string "true". An empty device name still counts as
  // a name, and the unknown "plan" key is ignored.
  expect_table(parse_status_response, {
      {R"({"connected":true,"device":{"name":"Ana"},"plan":"x"})", true},
      {R"({"connected":false,"device":{"name":""}})", true},
      {R"({"connected":"true","device":{"name":"Ana"}})", false},
      {R"({"connected":true,"device":null})", false},
  });
  // deleted is required, and it must not be negative.
  expect_table(parse_disconnect_response, {
      {R"({"disconnected":true,"deleted":0})", true},
      {R"({"disconnected":true,"deleted":-3})", false},
      {R"({"disconnected":true})", false},
  });
  // A null count is refused, just like a missing one.
  expect_table(parse_stage_response, {{R"({"staged":3})", true}, {R"({"staged":null})", false}});
  // A repeated chunk_count is refused even when both copies hold the same value.
  expect_table(parse_chunk_response, {
      {R"({"received":1,"chunk_count":2})", true},
      {R"({"received":1})", false},
      {R"({"received":1,"chunk_count":2,"chunk_count":2})", false},
  });
  // deleted must be an integer, so 1.5 is refused.
  expect_table(parse_sync_response, {{R"({"synced":2,"deleted":1})", true}, {R"({"synced":2,"deleted":1.5})", false}});
  // candidate must appear once, as a string; an array and an empty object are refused.
  expect_table(parse_candidate_response, {
      {R"({"candidate":"Hi"})", true},
      {R"({"candidate":"Hi","candidate":"Ho"})", false},
      {R"({"candidate":["Hi"]})", false},
      {R"({})", false},
  });
}

TEST(ParseResponses, ARepeatedKeyCountsOnlyWhenTheRecordListsIt) {
  // Repeats are refused only for keys the record reads. A repeated top-level "plan" passes even
  // when one copy is a nested structure, and so does a repeated "os" inside device. A repeated
  // "connected" or "device" fails.
  expect_table(parse_status_response, {
      {R"({"connected":true,"device":{"name":"Ana"},"plan":"a","plan":{"x":[1,{"y":2}]}})", true},
      {R"({"connected":true,"device":{"name":"Ana","os":"x","os":"y"}})", true},
      {R"({"connected":true,"connected":true,"device":{"name":"Ana"}})", false},
      {R"({"connected":true,"device":{"name":"Ana"},"device":{"name":"Ana"}})", false},
  });
  // The repeated key's value is skipped whole: a "candidate" inside it is not the answer's.
  auto skipped = parse_candidate_response(
      R"({"extra":1,"extra":{"candidate":"wrong","a":[{"b":1},[]]},"candidate":"right","meta":[],"meta":0})");
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped->candidate, "right");
  // The error-body reader also tolerates a repeated "message", because it reads only "code".
  EXPECT_EQ(parse_api_error_body(R"({"code":"x","message":"a","message":"b"})"), "x");
}

TEST(ParseResponses, DeepNestingIsReadAndReleasedWithoutRecursion) {
  // The skipped value is 100000 arrays deep, and it appears twice as the repeated unknown key "x".
  // The parser must read past both and free them without failing.
  const std::size_t depth = 100000;
  const std::string nested = std::string(depth, '[') + "\"s\"" + std::string(depth, ']');
  // The candidate sits between the two deep copies of "x", so after skipping the first copy the
  // parser must still find the real answer.
  auto parsed = parse_candidate_response(R"({"x":)" + nested + R"(,"candidate":"Hi","x":)" + nested + "}");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->candidate, "Hi");
}

TEST(ParseResponses, ApiErrorBodyNeverFails) {
  // Each body is paired with the code it must yield. Anything other than an object with exactly
  // one string "code" yields nullopt instead of failing. That includes HTML, an array, a numeric
  // or null code, and a repeated code.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"code":"attempt_pending"})", "attempt_pending"},
      {R"({"code":"x","message":"y"})", "x"},
      {R"({"code":null})", std::nullopt},
      {R"({"code":409})", std::nullopt},
      {R"({})", std::nullopt},
      {"<html>oops</html>", std::nullopt},
      {R"(["code"])", std::nullopt},
      {R"({"code":"a","code":"b"})", std::nullopt},
  };
  // The body is streamed into any failure message so that the failing row is named.
  for (const auto& [body, code] : cases) EXPECT_EQ(parse_api_error_body(body), code) << body;
}

TEST(ResultRecords, WriteKeysInDeclaredOrder) {
  // to_json writes keys in the struct's declared order, not sorted: connected before device_name.
  // A missing device name is written as JSON null, not left out.
  EXPECT_EQ(support::dump_compact(to_json(ConnectionResult{false, std::nullopt})),
            R"({"connected":false,"device_name":null})");
  EXPECT_EQ(support::dump_compact(to_json(ConnectionResult{true, "Ana"})), R"({"connected":true,"device_name":"Ana"})");
  EXPECT_EQ(support::dump_compact(to_json(DisconnectResult{true, 4})), R"({"disconnected":true,"deleted":4})");
  EXPECT_EQ(support::dump_compact(to_json(SyncResult{3, 1})), R"({"synced":3,"deleted":1})");
  // The cancellation error serialises as an object with code first and then message.
  EXPECT_EQ(support::dump_compact(to_json(connection_cancelled())),
            R"({"code":"connection_cancelled","message":"The connection request was cancelled."})");
}

}  // namespace
}  // namespace tallowby::ai_access
