// The snapshot upload: validation, the plan's guarantees under a small limit, the request
// bodies, retries by status, and whole runs reassembled by the fake service.
#include <gtest/gtest.h>

#include <future>

#include "ai_access/sync_upload.h"
#include "platform/linux/openssl_digests.h"
#include "service_fixture.h"
#include "support/text.h"

namespace tallowby::ai_access {
namespace {

using support::Json;
using tallowby::testing::await_task;
using tallowby::testing::ScriptedAnswer;
using tallowby::testing::ServiceRig;
namespace ts = tallowby::testing;

// sync_reason follows the favourite flag, so every built clip satisfies the scope rule that the
// "favorite as other" row breaks.
SyncItem clip(std::string id, std::string content, bool favorite = false) {
  return SyncItem{std::move(id), "clip", "Clipboard clip", std::move(content), "Clipboard", 1700000000, 1700000000,
                  favorite, favorite ? "favorite" : "other", false};
}

// local_created_at and mtime differ in magnitude here, and the "valid" row accepts that.
SyncItem prompt(std::string id, std::string content) {
  return SyncItem{std::move(id), "saved_prompt", "Prompt", std::move(content), "Saved prompt", 1700000000000,
                  1700000000, false, "saved_prompt", false};
}

TEST(ValidateSyncItems, TheFirstBrokenRuleOfTheFirstBadItemWins) {
  // Changes one field of an otherwise valid clip, so each row breaks exactly one rule.
  auto with = [](auto change) {
    SyncItem item = clip("clipboard_clip_1", "hello");
    change(item);
    return item;
  };
  struct Case {
    const char* name;
    std::vector<SyncItem> items;
    std::optional<AiAccessError> error;
  };
  // Limits are counted in characters: this id of 242 bytes passes, and one more character fails.
  const std::string id240 = std::string(238, 'i') + "\xc3\xa9\xc3\xa9";  // 240 characters, 242 bytes
  // 40,000 items with distinct ids, then one change each: the answer is that of the first item
  // that breaks a rule, whichever rule it is.
  auto long_list = [](auto change) {
    std::vector<SyncItem> items;
    // Odd indices are prompts and even ones are clips, so item_2 and item_16 are clips.
    for (int i = 0; i < 40'000; ++i) {
      items.push_back(i % 2 ? prompt("item_" + std::to_string(i), "text") : clip("item_" + std::to_string(i), "text"));
    }
    change(items);
    return items;
  };
  // The "valid" row shows that the same id as a clip and as a prompt is not a repeat. Blank means
  // whitespace only. Titles and labels allow 500 characters. An image data URI is refused only at
  // the start of the content, after leading whitespace and in any case. The favourite flag must
  // match the reason, and saved prompts need their own reason. Within one item, the length check
  // comes before the path check and the blank check comes before the repeat check.
  const std::vector<Case> cases = {
      {"valid", {clip("a", "x"), prompt("a", "y")}, std::nullopt},
      {"blank id", {with([](SyncItem& i) { i.local_item_id = " \t"; })}, invalid_item()},
      {"blank content", {with([](SyncItem& i) { i.content = "\xe3\x80\x80\n"; })}, invalid_item()},
      {"240-character id", {with([&](SyncItem& i) { i.local_item_id = id240; })}, std::nullopt},
      {"241-character id", {with([&](SyncItem& i) { i.local_item_id = id240 + "i"; })}, item_metadata_too_large()},
      {"long title", {with([](SyncItem& i) { i.title = std::string(501, 't'); })}, item_metadata_too_large()},
      {"long label", {with([](SyncItem& i) { i.source_label = std::string(501, 's'); })}, item_metadata_too_large()},
      {"500-character title", {with([](SyncItem& i) { i.title = std::string(500, 't'); })}, std::nullopt},
      {"path title", {with([](SyncItem& i) { i.title = "C:\\notes.txt"; })}, unsupported_item_data()},
      {"path label", {with([](SyncItem& i) { i.source_label = "/home/ana"; })}, unsupported_item_data()},
      {"image data", {with([](SyncItem& i) { i.content = "\nData:Image/png;base64,iVBOR"; })},
       unsupported_item_data()},
      {"image data later", {with([](SyncItem& i) { i.content = "see data:image/png"; })}, std::nullopt},
      {"favorite as other", {with([](SyncItem& i) { i.is_favorite = true; })}, invalid_scope()},
      {"prompt reason", {with([](SyncItem& i) { i.item_type = "saved_prompt"; })}, invalid_scope()},
      {"unknown type", {with([](SyncItem& i) { i.item_type = "note"; })}, invalid_scope()},
      {"duplicate", {clip("a", "x"), clip("b", "y"), clip("a", "z")}, duplicate_item()},
      {"first error wins", {clip("a", "x"), clip("a", " "), clip("", "y")}, invalid_item()},
      {"length before path", {with([](SyncItem& i) { i.title = "C:\\" + std::string(600, 'x'); })},
       item_metadata_too_large()},
      {"all distinct", long_list([](auto&) {}), std::nullopt},
      {"last repeats an early clip", long_list([](auto& l) { l.back() = clip("item_16", "other"); }), duplicate_item()},
      {"same id as a prompt is no repeat", long_list([](auto& l) { l.back() = prompt("item_16", "other"); }),
       std::nullopt},
      {"ids differ in case", long_list([](auto& l) { l.back() = clip("ITEM_16", "other"); }), std::nullopt},
      {"a repeat before a blank item", long_list([](auto& l) {
         // A repeat of the clip item_2 at index 30,000 comes before the blank id at 35,000, so
         // duplicate_item wins.
         l[30'000] = clip("item_2", "x");
         l[35'000] = clip(" ", "x");
       }),
       duplicate_item()},
      {"a blank item before a repeat", long_list([](auto& l) {
         // Swapped: now the blank id comes first, so invalid_item wins.
         l[30'000] = clip(" ", "x");
         l[35'000] = clip("item_2", "x");
       }),
       invalid_item()},
      {"refused content before a repeat", long_list([](auto& l) {
         // The first "dup" is refused for its content before its repeat at 35,000 is reached.
         l[30'000] = clip("dup", "data:image/png;base64,x");
         l[35'000] = clip("dup", "x");
       }),
       unsupported_item_data()},
  };
  for (const Case& c : cases) {
    auto valid = validate_sync_items(c.items);
    EXPECT_EQ(valid.ok(), !c.error.has_value()) << c.name;
    if (c.error && !valid.ok()) {
      EXPECT_EQ(valid.error(), *c.error) << c.name;
    }
  }
}

TEST(LooksLikeLocalPath, Table) {
  // Drive letters with either slash and in either case, a UNC prefix, certain Unix roots matched
  // without regard to case, and the file: scheme in any case.
  for (const char* path : {"C:\\notes.txt", "c:/x", "\\\\server\\share", "\\\\", "/Users/ana", "/USERS", "/home",
                           "/etc/passwd", "file:///tmp/a", "FILE:x"}) {
    EXPECT_TRUE(looks_like_local_path(path)) << path;
  }
  // Refused: a leading space, other Unix roots, "/homer" (the root must end at a separator or the
  // string's end), a bare drive, a digit before the colon, and https URLs.
  for (const char* text : {" C:\\x", "/usr/local", "/homer", "D:", "", "x", "1:/x", "https://example.com"}) {
    EXPECT_FALSE(looks_like_local_path(text)) << text;
  }
}

// Every request of a plan, written out.
std::vector<Json> written_requests(const platform::Digests& digests, const std::vector<SyncItem>& items,
                                   const std::vector<SyncPlanEntry>& plan, const std::string& run, std::size_t limit) {
  std::vector<Json> out;
  SyncRequestWriter writer(digests, items, plan, run);
  // Drains the writer until next() returns nothing. Every body must serialise within the limit,
  // and draining stops at the first body that fails. Each body is parsed back into JSON.
  while (auto step = writer.next()) {
    EXPECT_TRUE(step->body.ok());
    if (!step->body.ok()) break;
    EXPECT_LE(step->body->size(), limit);
    out.push_back(*support::parse_json(*step->body));
  }
  return out;
}

TEST(BuildSyncSnapshot, EveryRequestFitsAndChunksRejoinToTheContent) {
  // The 1500-byte limit is small enough that the large items below must be split into chunks.
  constexpr std::size_t kLimit = 1500;
  const std::string run = "abcdefghijklmnopqrstuv";
  std::vector<SyncItem> items;
  // Mixed sizes: small items, one that needs escaping everywhere, multi-byte text, big ones.
  for (int i = 0; i < 12; ++i) items.push_back(clip("c" + std::to_string(i), std::string(20 + i * 37, 'a' + i)));
  // 3000 quotes plus a backslash, a control byte and a newline: 3003 raw bytes that all grow when
  // escaped.
  items.push_back(clip("quotes", std::string(3000, '"') + "\\\x01\n"));
  std::string mixed;
  // 900 repetitions of an 11-byte run, giving 9900 bytes of multi-byte text.
  for (int i = 0; i < 900; ++i) mixed += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \t";
  items.push_back(prompt("mixed", mixed));
  items.push_back(clip("after", "small"));
  items.push_back(clip("big", std::string(5000, 'z')));

  const platform::linux_os::OpenSslDigests digests;
  auto plan = build_sync_snapshot(digests, items, run, kLimit);
  ASSERT_TRUE(plan.ok());
  const auto requests = written_requests(digests, items, *plan, run, kLimit);
  ASSERT_FALSE(requests.empty());

  std::vector<Json> rebuilt;
  std::map<std::uint64_t, std::string> pieces_by_step;
  std::map<std::uint64_t, std::uint64_t> next_chunk;
  std::uint64_t step_seen = 0;
  // Every request except the last is a step of the plan and repeats the run's header fields.
  // batch_index never goes down.
  for (std::size_t r = 0; r + 1 < requests.size(); ++r) {
    const Json& req = requests[r];
    EXPECT_EQ(req["batch_count"], plan->size());
    EXPECT_EQ(req["expected_item_count"], items.size());
    EXPECT_EQ(req["sync_generation"], run);
    EXPECT_EQ(req["transport_version"], 2);
    EXPECT_EQ(req["commit"], false);
    const std::uint64_t index = req["batch_index"];
    EXPECT_GE(index, step_seen);
    step_seen = index;
    if (!req.contains("transport_chunk")) {
      for (const Json& item : req["items"]) rebuilt.push_back(item);
      continue;
    }
    // A chunk's content must not be empty, must be valid UTF-8 so no split cuts a multi-byte
    // sequence, and must match its own digest. chunk_index counts up from 0 within each step.
    const Json& chunk = req["transport_chunk"];
    const std::string content = chunk["content"];
    EXPECT_FALSE(content.empty());
    EXPECT_TRUE(support::is_valid_utf8(content));
    EXPECT_EQ(chunk["chunk_digest"], digest_base64url(digests, content));
    std::string& joined = pieces_by_step[index];
    EXPECT_EQ(chunk["chunk_index"], next_chunk[index]++);
    joined += content;
    // At the last chunk, the joined text must match item_digest. The item was sent without
    // content, and gets the joined text back.
    if (chunk["chunk_index"].get<std::uint64_t>() + 1 == chunk["chunk_count"].get<std::uint64_t>()) {
      EXPECT_EQ(chunk["item_digest"], digest_base64url(digests, joined));
      Json item = chunk["item"];
      EXPECT_FALSE(item.contains("content"));
      item["content"] = joined;
      rebuilt.push_back(item);
    }
  }
  ASSERT_EQ(rebuilt.size(), items.size());
  // Rebuilt in order, every item must equal its request object, so chunking lost and reordered
  // nothing.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(rebuilt[i], sync_item_request_object(items[i])) << i;
  // The commit comes last and has no batch_index.
  const Json& commit = requests.back();
  EXPECT_EQ(commit["commit"], true);
  EXPECT_FALSE(commit.contains("batch_index"));

  // The big items went in chunks of their own; the batch before them is a step of its own.
  int chunked = 0;
  for (const auto& entry : *plan) chunked += std::holds_alternative<SyncChunkedItem>(entry) ? 1 : 0;
  // Three items are chunked: the quotes (3003 bytes before escaping), the mixed text (9900) and
  // big (5000).
  EXPECT_EQ(chunked, 3);
  // The batch before the escaped item is its own step, and "after" starts a new batch.
  const auto quotes = std::find_if(plan->begin(), plan->end(), [](const SyncPlanEntry& e) {
    // Item 12 is the quotes item.
    return std::holds_alternative<SyncChunkedItem>(e) && std::get<SyncChunkedItem>(e).item == 12;
  });
  ASSERT_NE(quotes, plan->end());
  ASSERT_NE(quotes, plan->begin());
  // The entry before the quotes item is a batch ending at item 11. The entry after the mixed
  // chunks is a batch starting at "after", item 14, so the two chunked items sit next to each
  // other.
  EXPECT_EQ(std::get<SyncBatch>(*(quotes - 1)).items.back(), 11u);
  EXPECT_EQ(std::get<SyncBatch>(*(quotes + 2)).items.front(), 14u);
}

TEST(BuildSyncSnapshot, EscapingShortensChunksAndTooSmallALimitFails) {
  const std::string run = "abcdefghijklmnopqrstuv";
  std::vector<SyncItem> plain{clip("p", std::string(4000, 'a'))};
  std::vector<SyncItem> escaped{clip("p", std::string(4000, '\x01'))};
  const platform::linux_os::OpenSslDigests digests;
  auto a = build_sync_snapshot(digests, plain, run, 1500);
  auto b = build_sync_snapshot(digests, escaped, run, 1500);
  ASSERT_TRUE(a.ok() && b.ok());
  // Both items hold 4000 bytes, but each 0x01 is escaped to six bytes in JSON, so fewer raw bytes
  // fit into a chunk and more pieces are needed.
  EXPECT_LT(std::get<SyncChunkedItem>(a->at(0)).pieces.size(), std::get<SyncChunkedItem>(b->at(0)).pieces.size());

  // A limit of 300 leaves no room for even a chunk, so planning fails.
  auto too_small = build_sync_snapshot(digests, plain, run, 300);
  ASSERT_FALSE(too_small.ok());
  EXPECT_EQ(too_small.error(), sync_request_too_large());
  // An empty item list plans nothing and succeeds even at that limit.
  auto empty = build_sync_snapshot(digests, {}, run, 300);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(SyncRequests, MembersInByteOrderAndTheEstimateNumbers) {
  const Json item = sync_item_request_object(clip("id\"1", "a\tb\x01"));
  EXPECT_EQ(support::dump_compact(item),
            R"({"archived":false,"content":"a\tb\u0001","is_favorite":false,"item_type":"clip",)"
            R"("local_created_at":1700000000,"local_item_id":"id\"1","mtime":1700000000,)"
            R"("source_label":"Clipboard","sync_reason":"other","title":"Clipboard clip"})");
  // Even a commit with zero counts carries an empty items array.
  EXPECT_EQ(support::dump_compact(build_sync_commit_request(0, 0, "run")),
            R"({"batch_count":0,"commit":true,"expected_item_count":0,"items":[],"sync_generation":"run",)"
            R"("transport_version":2})");
  // kEstimateNumber prints as 18446744073709551615, the largest 64-bit unsigned value and so the
  // widest such a count can be.
  EXPECT_EQ(support::dump_compact(build_sync_batch_request(kEstimateNumber, 1, 2, Json::array(), "r")),
            R"({"batch_count":18446744073709551615,"batch_index":1,"commit":false,"expected_item_count":2,)"
            R"("items":[],"sync_generation":"r","transport_version":2})");
  // A body over its limit is reported as sync_request_too_large, not cut short.
  auto too_large = serialize_sync_request(build_sync_commit_request(0, 0, "run"), 10);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), sync_request_too_large());
}

constexpr const char* kCredential = "sync-credential";

// Like the status rig: the service knows the credential and the store holds it.
struct SyncRig : ServiceRig {
  SyncRig() {
    service.add_credential(kCredential);
    store().set_secret(kCredential);
  }
  AiResult<SyncResult> sync(std::vector<SyncItem> items) {
    return await_task(app.runtime, sync_ai_access(app.app.service_access(), std::move(items)));
  }
};

TEST(SyncRun, TheServiceReassemblesTheSnapshotByteForByte) {
  SyncRig rig;
  std::string huge;
  // Reserving space avoids regrowth. The loop stops at the first size of at least 4,200,000 bytes,
  // far above one request's limit.
  huge.reserve(4'300'000);
  while (huge.size() < 4'200'000) huge += "line \"quoted\" \xc3\xa9\t\n";
  std::vector<SyncItem> items{clip("clipboard_clip_1", "first", true), clip("clipboard_clip_2", huge),
                              prompt("prompt_1", "Summarise this")};
  auto result = rig.sync(items);
  ASSERT_TRUE(result.ok()) << result.error().code;
  EXPECT_EQ(result->synced, 3u);
  EXPECT_EQ(result->deleted, 0u);
  // The service's snapshot must equal each item's request object, in order.
  const auto snapshot = rig.service.snapshot();
  ASSERT_EQ(snapshot.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(snapshot[i], sync_item_request_object(items[i])) << i;
  // Every logged request stayed within kSyncRequestLimit and carried the Bearer credential and the
  // JSON content type.
  for (const auto& request : rig.service.log_of(ts::kSyncEndpoint)) {
    EXPECT_LE(request.body.size(), kSyncRequestLimit);
    EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kCredential);
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
  }

  // A second sync with only prompt_1 reports 1 synced and 2 deleted: the two clips missing from
  // the newer snapshot are dropped.
  auto second = rig.sync({prompt("prompt_1", "Summarise this")});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->synced, 1u);
  EXPECT_EQ(second->deleted, 2u);
}

TEST(SyncRun, AnEmptySnapshotSendsOnlyTheCommit) {
  SyncRig rig;
  auto result = rig.sync({});
  ASSERT_TRUE(result.ok());
  const auto log = rig.service.log_of(ts::kSyncEndpoint);
  // An empty snapshot sends no batches, only a commit whose counts are zero.
  ASSERT_EQ(log.size(), 1u);
  auto body = support::parse_json(log[0].body);
  EXPECT_EQ((*body)["commit"], true);
  EXPECT_EQ((*body)["batch_count"], 0);
  EXPECT_EQ((*body)["expected_item_count"], 0);
  // The run's sync_generation is made for each run and is 22 characters long.
  EXPECT_EQ((*body)["sync_generation"].get<std::string>().size(), 22u);
}

TEST(SyncRun, RetriesAndFailuresByStatus) {
  ScriptedAnswer unavailable{503, "busy", "text/plain"};
  ScriptedAnswer dropped;
  dropped.drop = true;
  struct Case {
    std::string name;
    std::vector<ScriptedAnswer> answers;
    std::optional<AiAccessError> error;
    std::size_t requests;  // sync requests the service saw
    bool credential_kept = true;
  };
  // Scripted answers serve successive sync requests in order, and the rows show that unscripted
  // requests succeed. "503 503 200" logs 4 requests: two refused tries, the accepted batch and the
  // commit. A fourth try never happens after three 503s or three drops. A 400 or 401 is not
  // retried, and only the 401 removes the credential.
  const std::vector<Case> cases = {
      {"503 503 200", {unavailable, unavailable}, std::nullopt, 4},
      {"503 three times", {unavailable, unavailable, unavailable}, sync_failed(), 3},
      {"503 three times, last unreadable",
       {unavailable, unavailable, ScriptedAnswer{503, std::string(9000, 'x'), "text/plain"}}, service_unavailable(), 3},
      {"400", {ScriptedAnswer{400, R"({"code":"bad"})"}}, sync_failed(), 1},
      {"dropped three times", {dropped, dropped, dropped}, service_unavailable(), 3},
      {"dropped then fine", {dropped}, std::nullopt, 3},
      {"401", {ScriptedAnswer{401, "{}"}}, reconnect_required(), 1, false},
      {"staged one short", {ScriptedAnswer{200, R"({"staged":0})"}}, sync_failed(), 1},
      {"2xx not a record", {ScriptedAnswer{200, R"({"staged":"1"})"}}, service_unavailable(), 1},
      {"2xx too long", {ScriptedAnswer{200, std::string(8193, ' ') + R"({"staged":1})"}}, service_unavailable(), 1},
  };
  for (const Case& c : cases) {
    SyncRig rig;
    for (const auto& answer : c.answers) rig.service.script(ts::kSyncEndpoint, answer);
    // Each row syncs one clip, so a clean run is one batch plus one commit.
    auto result = rig.sync({clip("clipboard_clip_1", "hello")});
    EXPECT_EQ(result.ok(), !c.error.has_value()) << c.name;
    if (c.error && !result.ok()) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
    }
    EXPECT_EQ(rig.service.log_of(ts::kSyncEndpoint).size(), c.requests) << c.name;
    EXPECT_EQ(rig.store().secret().has_value(), c.credential_kept) << c.name;
  }
}

TEST(SyncRun, NothingIsSentForInvalidItemsOrWithoutACredential) {
  SyncRig rig;
  // Validation fails before any credential or network step.
  auto invalid = rig.sync({clip("a", "x"), clip("a", "y")});
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), duplicate_item());
  rig.store().set_secret(std::nullopt);
  auto missing = rig.sync({clip("a", "x")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), reconnect_required());
  rig.store().set_secret(kCredential);
  // A failing random source stops the run with service_unavailable. Across all three failures the
  // service logged nothing.
  rig.app.platform.system.set_random_fails(true);
  auto no_random = rig.sync({clip("a", "x")});
  ASSERT_FALSE(no_random.ok());
  EXPECT_EQ(no_random.error(), service_unavailable());
  EXPECT_TRUE(rig.service.log().empty());
}

TEST(SyncCommand, ReadsItemsAsObjectsOrArrays) {
  SyncRig rig;
  // An item may be an object whose unknown keys are ignored.
  const Json as_object = {{"local_item_id", "clipboard_clip_1"}, {"item_type", "clip"}, {"title", "T"},
                          {"content", "hello"}, {"source_label", "Clipboard"}, {"local_created_at", 1},
                          {"mtime", 1}, {"is_favorite", false}, {"sync_reason", "other"}, {"archived", false},
                          {"ignored", 1}};
  // An item may also be an array of exactly 10 values in field order.
  const Json as_array = Json::array({"prompt_1", "saved_prompt", "P", "text", "Saved", 5, 6, false, "saved_prompt",
                                     true});
  auto reply = rig.app.invoke("sync_ai_access", Json{{"items", Json::array({as_object, as_array})}});
  ASSERT_TRUE(reply.ok()) << support::dump_compact(reply.error());
  EXPECT_EQ(support::dump_compact(*reply), R"({"synced":2,"deleted":0})");

  // Each wrong shape has its own reason text, always prefixed with the argument name and the
  // command.
  const std::pair<Json, std::string> bad[] = {
      {Json{{"items", "x"}}, "invalid type: string \"x\", expected a sequence"},
      {Json{{"items", Json::array({Json{{"title", "t"}}})}}, "missing field `local_item_id`"},
      {Json{{"items", Json::array({Json::array({"a"})})}}, "invalid length 1, expected struct SyncItem with 10 elements"},
      {Json::object(), "command sync_ai_access missing required key items"},
  };
  for (const auto& [args, reason] : bad) {
    auto failed = rig.app.invoke("sync_ai_access", args);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "invalid args `items` for command `sync_ai_access`: " + reason);
  }
}

TEST(SyncCommand, RefusesAKeyGivenTwiceInAnItemAsThePageSentIt) {
  SyncRig rig;
  // Through the host's door, with the argument text as the page wrote it.
  auto deliver = [&rig](const std::string& args_text) {
    std::promise<std::pair<bool, std::string>> answer;
    dispatch_incoming(rig.app.app, platform::IncomingCommand{"sync_ai_access", args_text, "main",
                                                             [&answer](bool ok, std::string json) {
                                                               answer.set_value({ok, std::move(json)});
                                                             }});
    return answer.get_future().get();
  };
  // The item's members without braces, so a row can add a second copy of a key before or after
  // them.
  const std::string item = R"("local_item_id":"clipboard_clip_1","item_type":"clip","title":"T","content":"hello",)"
                           R"("source_label":"Clipboard","local_created_at":1,"mtime":1,"is_favorite":false,)"
                           R"("sync_reason":"other","archived":false)";
  auto refused = [](const std::string& reason) {
    return Json("invalid args `items` for command `sync_ai_access`: " + reason).dump();
  };
  // A key given twice in an item, before or after the others, is refused, and so is a repeated
  // top-level "items". A repeated unknown "note" is accepted and ignored.
  const std::pair<std::string, std::pair<bool, std::string>> cases[] = {
      {R"({"items":[{)" + item + R"(,"content":"other"}]})", {false, refused("duplicate field `content`")}},
      {R"({"items":[{"archived":true,)" + item + "}]}", {false, refused("duplicate field `archived`")}},
      {R"({"items":[],"items":[{)" + item + "}]}", {false, refused("duplicate field `items`")}},
      {R"({"items":[{)" + item + R"(,"note":1,"note":{"a":[2]}}]})", {true, R"({"synced":1,"deleted":0})"}},
  };
  for (const auto& [args_text, expected] : cases) EXPECT_EQ(deliver(args_text), expected) << args_text;
  // Only the last case reached the service: a batch and its commit.
  EXPECT_EQ(rig.service.log_of(ts::kSyncEndpoint).size(), 2u);
}

}  // namespace
}  // namespace tallowby::ai_access
