// The router's name matching and argument rules, through a table of its own test commands.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "command_args.h"
#include "test_app.h"

namespace tallowby {
namespace {

using support::Json;

// Reads one argument of a given kind and answers it, so the reading rules can be checked alone.
std::string read_arg(const std::string& kind, const CommandArgs& a) {
  if (kind == "text") return Json(a.text("v")).dump();
  if (kind == "number") return Json(a.number("v")).dump();
  if (kind == "count") return Json(a.count("v")).dump();
  if (kind == "id32") return Json(a.id32("v")).dump();
  if (kind == "boolean") return Json(a.boolean("v")).dump();
  if (kind == "text_list") return Json(a.text_list("v")).dump();
  if (kind == "optional_id32") {
    auto v = a.optional_id32("v");
    return v ? Json(*v).dump() : "null";
  }
  if (kind == "optional_int64") {
    auto v = a.optional_int64("v");
    return v ? Json(*v).dump() : "null";
  }
  throw std::logic_error("unknown kind");
}

TEST(CommandArgs, ReadsEachKindByItsRules) {
  struct Row {
    const char* kind;
    const char* args;
    bool ok;
    const char* value_or_error;
  };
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " " + row.args);
    CommandArgs args("probe", Json::parse(row.args));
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
  ASSERT_TRUE(route_ipc_command(t.app, CommandRequest{"get_all_files", Json::object(), "main"},
                                [&](CommandReply r) {
                                  ++replies;
                                  answer = std::move(r);
                                }));
  EXPECT_EQ(replies, 1);
  ASSERT_TRUE(answer && answer->ok());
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
    dispatch_incoming(t.app, platform::IncomingCommand{c.command, c.args_json, "main", [&](bool ok, std::string json) {
                                                         t.platform.app.post_to_main(
                                                             [&answer, ok, json] { answer.emplace(ok, json); });
                                                       }});
    ASSERT_TRUE(t.platform.app.drain_until([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(answer->first, c.ok);
    EXPECT_EQ(answer->second, c.answer);
  }
}

TEST(Router, ReplyGivenAsTextReadsAsItsValueAndTravelsUnchanged) {
  CommandReply as_text = reply_json_text(R"([{"b":1,"a":"x"}])");
  ASSERT_TRUE(as_text.ok());
  EXPECT_EQ(support::dump_compact(as_text.value()), R"([{"b":1,"a":"x"}])");  // key order kept
  EXPECT_EQ(as_text.take_json_text(), R"([{"b":1,"a":"x"}])");

  CommandReply as_value = reply_ok(support::OrderedJson{{"z", 1}, {"y", nullptr}});
  EXPECT_EQ(as_value.take_json_text(), R"({"z":1,"y":null})");
  CommandReply as_error = reply_error("went wrong");
  ASSERT_FALSE(as_error.ok());
  EXPECT_EQ(as_error.error(), "went wrong");
  EXPECT_EQ(as_error.take_json_text(), R"("went wrong")");
}

TEST(CommandTable, NamesAreUniqueAndEachHasOneBody) {
  enum class Runs { sync, async };
  const std::map<std::string_view, Runs> expected = {
      {"search", Runs::sync},
      {"get_all_files", Runs::sync},
      {"get_sources", Runs::sync},
      {"add_source", Runs::sync},
      {"scan_and_store", Runs::sync},
      {"index_all_sources", Runs::sync},
      {"delete_clip", Runs::sync},
      {"clear_clipboard_clips", Runs::sync},
      {"save_clipboard_text", Runs::async},
      {"write_clipboard_text", Runs::sync},
      {"copy_clip_image", Runs::sync},
      {"get_clip_image_data_url", Runs::sync},
      {"read_clipboard_text", Runs::async},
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
    EXPECT_EQ(++seen[spec.name], 1) << "named twice: the router would only ever reach the first";
    const auto it = expected.find(spec.name);
    if (it == expected.end()) {
      ADD_FAILURE() << "not a command of the program";
      continue;
    }
    if (it->second == Runs::sync) {
      EXPECT_NE(spec.sync, nullptr) << "a sync command needs its sync body";
      EXPECT_EQ(spec.async, nullptr) << "and no other";
    } else {
      EXPECT_NE(spec.async, nullptr) << "an async command needs its async body";
      EXPECT_EQ(spec.sync, nullptr) << "and no other";
    }
  }
  for (const auto& [name, runs] : expected) EXPECT_TRUE(seen.contains(name)) << name << " is missing";
}

}  // namespace
}  // namespace tallowby
