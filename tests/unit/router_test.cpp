// The router's name matching and argument rules, through a table of its own test commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>

#include "commands/command_args.h"
#include "test_app.h"

namespace tallowby {
namespace {

using support::Json;

// Reads one argument of a given kind and answers it, so the reading rules can be checked alone.
std::string read_arg(const std::string& kind, const CommandArgs& a) {
  // Each value is dumped as JSON so it compares as text; a number read as 0 dumps as 0.0, which
  // shows it was read as a double.
  if (kind == "text") return Json(a.text("v")).dump();
  if (kind == "number") return Json(a.number("v")).dump();
  if (kind == "count") return Json(a.count("v")).dump();
  if (kind == "id32") return Json(a.id32("v")).dump();
  if (kind == "boolean") return Json(a.boolean("v")).dump();
  if (kind == "text_list") return Json(a.text_list("v")).dump();
  // An absent key and an explicit null both read as no value and answer null.
  if (kind == "optional_id32") {
    auto v = a.optional_id32("v");
    return v ? Json(*v).dump() : "null";
  }
  if (kind == "optional_int64") {
    auto v = a.optional_int64("v");
    return v ? Json(*v).dump() : "null";
  }
  // A logic_error is not an ArgumentError, so a mistyped kind in the table escapes the catch below
  // and fails the test.
  throw std::logic_error("unknown kind");
}

TEST(CommandArgs, ReadsEachKindByItsRules) {
  struct Row {
    const char* kind;
    const char* args;
    bool ok;
    const char* value_or_error;
  };
  // The rows mark range edges: 4294967295 fits a u32 and 4294967296 does not, and
  // 18446744073709551615 is the largest u64. A key repeated in the text is refused even with equal
  // values, while the repeated w in the last row is never read and so never refused.
  const Row rows[] = {
      {"text", R"({"v":"abc"})", true, R"("abc")"},
      {"text", R"({"v":null})", false, "invalid args `v` for command `probe`: invalid type: null, expected a string"},
      {"text", R"({"v":5})", false, "invalid args `v` for command `probe`: invalid type: integer `5`, expected a string"},
      {"text", R"({})", false, "invalid args `v` for command `probe`: command probe missing required key v"},
      {"number", R"({"v":0})", true, "0.0"},
      {"number", R"({"v":-2.5})", true, "-2.5"},
      {"number", R"({"v":"12"})", false, "invalid args `v` for command `probe`: invalid type: string \"12\", expected f64"},
      {"count", R"({"v":18446744073709551615})", true, "18446744073709551615"},
      {"count", R"({"v":-1})", false, "invalid args `v` for command `probe`: invalid value: integer `-1`, expected u64"},
      {"count", R"({"v":1.5})", false, "invalid args `v` for command `probe`: invalid type: floating point `1.5`, expected u64"},
      {"id32", R"({"v":4294967295})", true, "4294967295"},
      {"id32", R"({"v":4294967296})", false, "invalid args `v` for command `probe`: invalid value: integer `4294967296`, expected u32"},
      {"id32", R"({"v":-1})", false, "invalid args `v` for command `probe`: invalid value: integer `-1`, expected u32"},
      {"boolean", R"({"v":true})", true, "true"},
      {"boolean", R"({"v":1})", false, "invalid args `v` for command `probe`: invalid type: integer `1`, expected a boolean"},
      {"text_list", R"({"v":["a","b"]})", true, R"(["a","b"])"},
      {"text_list", R"({"v":["a",2]})", false, "invalid args `v` for command `probe`: invalid type: integer `2`, expected a string"},
      {"text_list", R"({"v":"a"})", false, "invalid args `v` for command `probe`: invalid type: string \"a\", expected a sequence"},
      {"optional_id32", R"({})", true, "null"},
      {"optional_id32", R"({"v":null})", true, "null"},
      {"optional_id32", R"({"v":7})", true, "7"},
      {"optional_id32", R"({"v":-1})", false, "invalid args `v` for command `probe`: invalid value: integer `-1`, expected u32"},
      {"optional_int64", R"({"v":-5})", true, "-5"},
      {"optional_int64", R"({"v":"5"})", false, "invalid args `v` for command `probe`: invalid type: string \"5\", expected i64"},
      {"text", R"({"v":"a","v":"b"})", false, "invalid args `v` for command `probe`: duplicate field `v`"},
      {"count", R"({"v":1,"v":1,"v":1})", false, "invalid args `v` for command `probe`: duplicate field `v`"},
      {"optional_id32", R"({"v":null,"v":null})", false, "invalid args `v` for command `probe`: duplicate field `v`"},
      {"text_list", R"({"v":["a"],"w":1,"w":2})", true, R"(["a"])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " " + row.args);
    // The argument text goes through read_command_arguments, and the duplicate rows show a
    // repeated key still being reported when that key is read.
    CommandArgs args("probe", read_command_arguments(row.args).value());
    // A successful read must belong to an ok row with that value; an ArgumentError must belong to
    // a failing row with that exact message.
    try {
      const std::string value = read_arg(row.kind, args);
      EXPECT_TRUE(row.ok);
      EXPECT_EQ(value, row.value_or_error);
    } catch (const ArgumentError& e) {
      EXPECT_FALSE(row.ok);
      EXPECT_EQ(std::string(e.what()), row.value_or_error);
    }
  }
}

TEST(CommandArgs, IgnoresUnknownKeys) {
  CommandArgs args("probe", Json::parse(R"({"v":"x","window":"glint"})"));
  EXPECT_EQ(args.text("v"), "x");
}

TEST(Router, UnknownNamesAnswerNotFound) {
  testing::TestApp t;
  // Matching is exact: a different case, a trailing blank, a prefix, the empty name and a
  // plugin-style name are all unknown.
  for (const char* name : {"Search", "get_all_files ", "GET_ALL_FILES", "get_all", "", "plugin:app|version"}) {
    SCOPED_TRACE(name);
    auto reply = t.dispatch(name);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Command " + std::string(name) + " not found");
  }
}

TEST(Router, KnownCommandAnswersOnce) {
  testing::TestApp t;
  int replies = 0;
  std::optional<CommandReply> answer;
  // The reply is counted after route_ipc_command returns, so for this command the callback must
  // already have run, and only once.
  ASSERT_TRUE(route_ipc_command(t.app, CommandRequest{"get_all_files", Json::object(), "main"},
                                [&](CommandReply r) {
                                  ++replies;
                                  answer = std::move(r);
                                }));
  EXPECT_EQ(replies, 1);
  ASSERT_TRUE(answer && answer->ok());
  // An empty library answers an empty array.
  EXPECT_EQ(answer->value(), support::OrderedJson::array());
}

TEST(Router, IncomingArgumentTextThatIsNotAnObjectCountsAsNoArguments) {
  testing::TestApp t;
  std::optional<std::pair<bool, std::string>> answer;
  dispatch_incoming(t.app, platform::IncomingCommand{"get_all_files", "not json", "main",
                                                     [&](bool ok, std::string json) { answer.emplace(ok, json); }});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first);
  EXPECT_EQ(answer->second, "[]");
}

TEST(Router, DeeplyNestedArgumentsAreRefusedEvenUnderAnIgnoredKey) {
  testing::TestApp t;
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* command;
    std::string args_json;
    bool ok;
    const char* answer;
  };
  // Depth 512 is accepted and 513 refused, and the check covers keys no command reads. Text that
  // is not an object counts as no arguments at whatever depth.
  const Case cases[] = {
      {"get_all_files", R"({"ignored":)" + nested(100'000) + "}", false,
       R"("invalid args `ignored` for command `get_all_files`: nested deeper than 512 levels")"},
      {"search", R"({"query":"x","deep":)" + nested(513) + "}", false,
       R"("invalid args `deep` for command `search`: nested deeper than 512 levels")"},
      // An async command refuses the same way, from its task.
      {"find_related_copies", R"({"path":)" + nested(100'000) + "}", false,
       R"("invalid args `path` for command `find_related_copies`: nested deeper than 512 levels")"},
      {"get_all_files", R"({"ignored":)" + nested(512) + "}", true, "[]"},
      // Not an object: no arguments at all, however deep.
      {"get_all_files", nested(100'000), true, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args_json.substr(0, 40));
    std::optional<std::pair<bool, std::string>> answer;
    // The reply is posted to the main queue so that async commands, which answer from a task, are
    // seen the same way as sync ones.
    dispatch_incoming(t.app, platform::IncomingCommand{c.command, c.args_json, "main", [&](bool ok, std::string json) {
                                                         t.platform.app.post_to_main(
                                                             [&answer, ok, json] { answer.emplace(ok, json); });
                                                       }});
    // Runs the main queue until the reply arrives, giving up after 60 seconds.
    ASSERT_TRUE(t.platform.app.drain_until([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(answer->first, c.ok);
    EXPECT_EQ(answer->second, c.answer);
  }
}

TEST(Router, ReplyGivenAsTextReadsAsItsValueAndTravelsUnchanged) {
  // The text's own key order, b before a, is kept both when read as a value and when taken back as
  // text.
  CommandReply as_text = reply_json_text(R"([{"b":1,"a":"x"}])");
  ASSERT_TRUE(as_text.ok());
  EXPECT_EQ(support::dump_compact(as_text.value()), R"([{"b":1,"a":"x"}])");  // key order kept
  EXPECT_EQ(as_text.take_json_text(), R"([{"b":1,"a":"x"}])");

  CommandReply as_value = reply_ok(support::OrderedJson{{"z", 1}, {"y", nullptr}});
  // A reply built from a value is dumped compactly, keeping its insertion order.
  EXPECT_EQ(as_value.take_json_text(), R"({"z":1,"y":null})");
  CommandReply as_error = reply_error("went wrong");
  ASSERT_FALSE(as_error.ok());
  EXPECT_EQ(as_error.error(), "went wrong");
  // An error reply's text is its message as a JSON string.
  EXPECT_EQ(as_error.take_json_text(), R"("went wrong")");
}


// tallowby-invoke's answer and exit status for one command, run with an empty data folder.
std::pair<bool, std::string> run_tool(const std::filesystem::path& appdata, const std::string& name,
                                      const std::string& args) {
  ::setenv("TALLOWBY_TEST_TOOL", TALLOWBY_BINARY_DIR "/tallowby-invoke", 1);
  ::setenv("TALLOWBY_TEST_APPDATA", appdata.c_str(), 1);
  ::setenv("TALLOWBY_TEST_NAME", name.c_str(), 1);
  ::setenv("TALLOWBY_TEST_ARGS", args.c_str(), 1);
  // The tool, folder, name and arguments reach the shell only as quoted variables, so argument
  // text with quotes or blanks needs no escaping.
  FILE* out = ::popen(
      R"(APPDATA="$TALLOWBY_TEST_APPDATA" "$TALLOWBY_TEST_TOOL" "$TALLOWBY_TEST_NAME" "$TALLOWBY_TEST_ARGS")", "r");
  if (out == nullptr) return {false, "the tool did not start"};
  std::string text;
  char chunk[4096];
  // Reads until end of file so the whole answer is collected before the tool is closed.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  // pclose returns the wait status, which is 0 only when the tool exited normally with status 0.
  const int status = ::pclose(out);
  // Drops one trailing newline so the tool's output compares with the program's reply text.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return {status == 0, text};
}

TEST(Router, TheToolAndTheProgramReadRepeatedKeysAlike) {
  const std::string item = R"("local_item_id":"clipboard_clip_1","item_type":"clip","title":"T","content":"hello",)"
                           R"("source_label":"Clipboard","local_created_at":1,"mtime":1,"is_favorite":false,)"
                           R"("sync_reason":"other","archived":false)";
  // Builds the expected refusal as the program sends it: the message dumped as a JSON string.
  auto refused = [](const std::string& command, const std::string& key, const std::string& field) {
    return Json("invalid args `" + key + "` for command `" + command + "`: duplicate field `" + field + "`").dump();
  };
  struct Case {
    std::string command;
    std::string args;
    bool ok;
    std::string answer;
  };
  // A repeated field inside an item is reported under the top key items. A repeated note is
  // accepted because search never reads it.
  const Case cases[] = {
      {"sync_ai_access", R"({"items":[{)" + item + R"(,"content":"other"}]})", false,
       refused("sync_ai_access", "items", "content")},
      {"sync_ai_access", R"({"items":[{"archived":true,)" + item + "}]}", false,
       refused("sync_ai_access", "items", "archived")},
      {"sync_ai_access", R"({"items":[],"items":[{)" + item + "}]}", false, refused("sync_ai_access", "items", "items")},
      {"search", R"({"query":"a","query":"b"})", false, refused("search", "query", "query")},
      {"search", R"({"query":"walrus","note":1,"note":{"a":[2]}})", true, "[]"},
      {"get_ai_access_clip_items",
       R"({"favoritePaths":[],"includeFavorites":true,"includeOther":false,"otherSince":1,"otherSince":null})", false,
       refused("get_ai_access_clip_items", "otherSince", "otherSince")},
      {"glint_resize", R"({"height":100,"height":100})", false, refused("glint_resize", "height", "height")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // A fresh app for each case, so one case's stored state cannot change another's answer.
    testing::TestApp t;
    // A promise waits for the reply whether the callback runs on this thread or from an async
    // task.
    std::promise<std::pair<bool, std::string>> program;
    dispatch_incoming(t.app, platform::IncomingCommand{c.command, c.args, "main", [&program](bool ok, std::string json) {
                                                         program.set_value({ok, std::move(json)});
                                                       }});
    const auto in_program = program.get_future().get();
    EXPECT_EQ(in_program, std::make_pair(c.ok, c.answer));
    testing::TempDir appdata;
    // The tool, run against an empty data folder, must give the same exit result and text as the
    // program.
    EXPECT_EQ(run_tool(appdata.path(), c.command, c.args), in_program);
  }
}

TEST(CommandTable, NamesAreUniqueAndEachHasOneBody) {
  enum class Runs { sync, async };
  // Lists each command the program has and whether it runs as sync or async.
  const std::map<std::string_view, Runs> expected = {
      {"search", Runs::sync},
      {"get_all_files", Runs::sync},
      {"get_sources", Runs::sync},
      {"add_source", Runs::sync},
      {"scan_and_store", Runs::sync},
      {"index_all_sources", Runs::sync},
      {"delete_clip", Runs::async},
      {"clear_clipboard_clips", Runs::async},
      {"save_clipboard_text", Runs::async},
      {"write_clipboard_text", Runs::sync},
      {"copy_clip_image", Runs::sync},
      {"get_clip_image_data_url", Runs::sync},
      {"read_clipboard_text", Runs::async},
      {"read_clipboard_snapshot", Runs::async},
      {"save_clipboard_snapshot", Runs::async},
      {"save_clipboard_image_clip", Runs::async},
      {"find_related_copies", Runs::async},
      {"get_ai_access_clip_items", Runs::sync},
      {"sync_ai_access", Runs::async},
      {"connect_ai_access", Runs::async},
      {"get_ai_access_connection_status", Runs::async},
      {"disconnect_ai_access", Runs::async},
      {"cancel_ai_access_connection", Runs::sync},
      {"glint_get_state", Runs::sync},
      {"glint_keep", Runs::sync},
      {"glint_close", Runs::sync},
      {"glint_resize", Runs::sync},
      {"glint_insert", Runs::async},
      {"glint_insert_timing_report", Runs::async},
      {"glint_diagnostic_display", Runs::sync},
      {"quit_tallowby", Runs::sync},
      {"set_shortcut_mode", Runs::sync},
      {"open_file", Runs::sync},
      {"open_source", Runs::sync},
      {"open_data_folder", Runs::sync},
      {"get_data_location", Runs::sync},
  };
  std::map<std::string_view, int> seen;
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    // A name seen twice fails here, since the router would only ever reach the first entry.
    EXPECT_EQ(++seen[spec.name], 1) << "named twice: the router would only ever reach the first";
    const auto it = expected.find(spec.name);
    if (it == expected.end()) {
      ADD_FAILURE() << "not a command of the program";
      continue;
    }
    // A sync command has only its sync body and an async one only its async body, so each has
    // exactly one.
    if (it->second == Runs::sync) {
      EXPECT_NE(spec.sync, nullptr) << "a sync command needs its sync body";
      EXPECT_EQ(spec.async, nullptr) << "and no other";
    } else {
      EXPECT_NE(spec.async, nullptr) << "an async command needs its async body";
      EXPECT_EQ(spec.sync, nullptr) << "and no other";
    }
  }
  // Run the other way round, this catches a command that is expected but missing from the table.
  for (const auto& [name, runs] : expected) EXPECT_TRUE(seen.contains(name)) << name << " is missing";
}

}  // namespace
}  // namespace tallowby
