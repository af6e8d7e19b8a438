// The label slot rules, the sink, spans and the two reporting commands' arguments.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "support/diagnostics.h"
#include "unit/test_app.h"

namespace tallowby::glint {
namespace {

using support::Json;

// Keeps every record and span in memory. A single mutex guards both vectors because records can
// arrive from the test's own threads and from pool threads.
class CapturingSink : public support::DiagnosticSink {
 public:
  void record(const support::DiagnosticRecord& r) override {
    std::lock_guard lock(mutex);
    records.push_back(r);
  }
  // The name is copied into a std::string because a string_view does not own its characters, and
  // the vector must keep them after the call returns.
  void span(std::string_view name, std::uint64_t elapsed_ns) override {
    std::lock_guard lock(mutex);
    spans.emplace_back(std::string(name), elapsed_ns);
  }
  std::mutex mutex;
  std::vector<support::DiagnosticRecord> records;
  std::vector<std::pair<std::string, std::uint64_t>> spans;
};

// The sink is installed before each test and removed afterwards, so no test writes into another
// test's sink.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override { support::set_diagnostic_sink(sink); }
  void TearDown() override { support::set_diagnostic_sink(nullptr); }
  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
};

// The work runs on a fresh thread, so the main thread's label slot plays no part. The first record
// is made before any scope exists and is expected to be dropped. The empty label still counts as a
// label, so the second record is kept.
TEST_F(Diagnostics, NoLabelDropsTheRecordButTheEmptyLabelKeepsIt) {
  std::thread([&] {
    support::record_diagnostic("dropped", Json::object());
    support::DiagnosticLabelScope scope("");
    support::record_diagnostic("kept", Json{{"count", 2}});
  }).join();
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->records[0].label, "");
  EXPECT_EQ(sink->records[0].event, "kept");
  EXPECT_EQ(sink->records[0].value, (Json{{"count", 2}}));
}

// A record takes the label of the innermost live scope. When a scope ends, normally or by an
// exception unwinding it, the outer label returns. The last record is made outside every scope, so
// it is dropped, which leaves three records.
TEST_F(Diagnostics, ScopesNestAndRestoreOnEveryWayOut) {
  std::thread([&] {
    {
      support::DiagnosticLabelScope outer("outer");
      {
        support::DiagnosticLabelScope inner("inner");
        support::record_diagnostic("a", nullptr);
      }
      support::record_diagnostic("b", nullptr);
      try {
        support::DiagnosticLabelScope thrown("thrown");
        throw std::runtime_error("leave");
      } catch (const std::runtime_error&) {
      }
      support::record_diagnostic("c", nullptr);
    }
    support::record_diagnostic("after", nullptr);
  }).join();
  ASSERT_EQ(sink->records.size(), 3u);
  EXPECT_EQ(sink->records[0].label, "inner");
  EXPECT_EQ(sink->records[1].label, "outer");
  EXPECT_EQ(sink->records[2].label, "outer");
}

// Each set hands back the slot's previous content: nullopt on a fresh thread, then "one".
// Restoring nullopt empties the slot again, so the record that follows is dropped.
TEST_F(Diagnostics, SetAndRestoreHandBackThePreviousContent) {
  std::thread([&] {
    EXPECT_EQ(support::set_diagnostic_label("one"), std::nullopt);
    EXPECT_EQ(support::set_diagnostic_label(""), support::DiagnosticLabel("one"));
    support::restore_diagnostic_label(std::nullopt);
    support::record_diagnostic("dropped", nullptr);
  }).join();
  EXPECT_TRUE(sink->records.empty());
}

TEST_F(Diagnostics, APoolThreadStartsTheNextWorkItemWithoutALabel) {
  support::Runtime single(1, 1);
  // Spawns a coroutine that runs fn through spawn_blocking and then fulfils the promise. The
  // caller blocks on the future, so the two work items run one after the other. This wait also
  // keeps the promise, captured by reference, alive until set_value.
  auto run = [&](auto fn) {
    std::promise<void> done;
    asio::co_spawn(single.executor(), [&]() -> support::Task<void> {
      (void)co_await single.spawn_blocking(fn);
      done.set_value();
    }, asio::detached);
    done.get_future().wait();
  };
  run([] {
    support::DiagnosticLabelScope scope("attempt");
    support::record_diagnostic("labelled", nullptr);
  });
  // This item opens no scope. It is expected to be dropped, showing that the first item's scope
  // did not leave its label behind.
  run([] { support::record_diagnostic("unlabelled", nullptr); });
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->records[0].event, "labelled");
}

// The main thread holds a label and the new thread holds none. The unlabelled record on the new
// thread is dropped, while the labelled one carries the label it was given.
TEST_F(Diagnostics, LabelledRecordIgnoresTheSlotAndLabelsAreNotShared) {
  support::DiagnosticLabelScope here("main-thread");
  std::thread([&] {
    support::record_labelled_diagnostic("given", "capture_start", Json::object());
    support::record_diagnostic("no label on this thread", nullptr);
  }).join();
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->records[0].label, "given");
}

// The fake clock drives the span. The first span is ended at 5 ms, so the later 5 ms advance and
// its destruction add nothing. The abandoned span is recorded when it is destroyed, at 2 ms. The
// expected values are in nanoseconds: 5 ms is 5'000'000 and 2 ms is 2'000'000.
TEST_F(Diagnostics, SpanEndsOnceWithTheElapsedMonotonicTime) {
  platform::fake::FakeSystem clock;
  {
    support::TimingSpan span(clock, "native_window_fit");
    clock.advance_ms(5);
    span.end();
    clock.advance_ms(5);
  }
  {
    support::TimingSpan abandoned(clock, "paste_settle_wait");
    clock.advance_ms(2);
  }
  ASSERT_EQ(sink->spans.size(), 2u);
  EXPECT_EQ(sink->spans[0], (std::pair<std::string, std::uint64_t>{"native_window_fit", 5'000'000}));
  EXPECT_EQ(sink->spans[1], (std::pair<std::string, std::uint64_t>{"paste_settle_wait", 2'000'000}));
}

TEST(DiagnosticsSink, WritesJsonLinesOnlyWhenTheEnvironmentAsks) {
  testing::TempDir dir;
  platform::fake::FakeSystem system;
  // While the file variable is unset, no sink is made.
  EXPECT_EQ(support::diagnostic_sink_from_environment(system), nullptr);
  const auto file = dir.path() / "diagnostics.jsonl";
  system.set_env(std::string(support::kDiagnosticsFileVariable), file.string());
  auto sink = support::diagnostic_sink_from_environment(system);
  ASSERT_NE(sink, nullptr);
  sink->record(support::DiagnosticRecord{"", "related_filter", Json{{"safe_pool", 0}, {"restricted_skipped", 0}}});
  // Dropping the only owner destroys the sink before the file is read back.
  sink.reset();
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // The expected line has its keys sorted, inside the nested value too.
  EXPECT_EQ(line, R"({"event":"related_filter","label":"","value":{"restricted_skipped":0,"safe_pool":0}})");
}

// The clipboard poll command and its work item are each one span.
TEST_F(Diagnostics, TheClipboardPollRecordsItsTwoSpans) {
  // The test expects two spans, in the order they are recorded: the worker's span first, then the
  // whole command's.
  testing::TestApp test;
  test.platform.clipboard.set_text("copied");
  ASSERT_TRUE(test.invoke("read_clipboard_text").ok());
  // The sink's lock is held while the spans are read.
  std::lock_guard lock(sink->mutex);
  std::vector<std::string> names;
  for (const auto& [name, elapsed] : sink->spans) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"clipboard_poll_worker", "clipboard_poll_total"}));
}

// Each row is dispatched with its arguments. A row with an empty error_start expects a null
// answer. Any other row expects an error whose text starts with error_start.
TEST(DiagnosticCommands, ArgumentRules) {
  testing::TestApp test;
  struct Row {
    std::string command;
    std::string args;     // as the page sends them
    std::string error_start;  // empty: answers null
  };
  // The four timing fields shared by the timing rows; a row that breaks one of them spells its own
  // fields out.
  const std::string numbers = R"("clickMs":1.5,"frameGapMs":2,"timerGapMs":0,"paintMs":16.7)";
  // traceId is accepted up to 4294967295, the largest unsigned 32-bit value, and rejected one
  // above it, when negative and when absent. paintMs must be a number, and a missing timerGapMs is
  // rejected. chars must be a non-negative integer, and attemptId must be a string that is
  // present.
  const Row rows[] = {
      {"glint_insert_timing_report", R"({"traceId":7,)" + numbers + "}", ""},
      {"glint_insert_timing_report", R"({"traceId":4294967295,)" + numbers + "}", ""},
      {"glint_insert_timing_report", R"({"traceId":4294967296,)" + numbers + "}", "invalid args `traceId`"},
      {"glint_insert_timing_report", R"({"traceId":-1,)" + numbers + "}", "invalid args `traceId`"},
      {"glint_insert_timing_report", "{" + numbers + "}", "invalid args `traceId`"},
      {"glint_insert_timing_report", R"({"traceId":7,"clickMs":1,"frameGapMs":2,"timerGapMs":3,"paintMs":"16"})",
       "invalid args `paintMs`"},
      {"glint_insert_timing_report", R"({"traceId":7,"clickMs":1,"frameGapMs":2,"paintMs":3})", "invalid args `timerGapMs`"},
      {"glint_diagnostic_display", R"({"attemptId":"a1","chars":12})", ""},
      {"glint_diagnostic_display", R"({"attemptId":"a1","chars":-1})", "invalid args `chars`"},
      {"glint_diagnostic_display", R"({"attemptId":"a1","chars":2.5})", "invalid args `chars`"},
      {"glint_diagnostic_display", R"({"attemptId":3,"chars":12})", "invalid args `attemptId`"},
      {"glint_diagnostic_display", R"({"chars":12})", "invalid args `attemptId`"},
  };
  for (const Row& row : rows) {
    auto args = support::parse_json(row.args);
    ASSERT_TRUE(args) << row.args;
    const auto reply = test.dispatch(row.command, *args);
    if (row.error_start.empty()) {
      ASSERT_TRUE(reply.ok()) << row.command << " " << row.args << ": " << reply.error().dump();
      EXPECT_TRUE(reply.value().is_null());
    } else {
      ASSERT_FALSE(reply.ok()) << row.command << " " << row.args;
      // rfind with position 0 matches only at the start, so a result of 0 means error_start is a
      // prefix of the error.
      EXPECT_EQ(reply.error().get<std::string>().rfind(row.error_start, 0), 0u) << reply.error().dump();
    }
  }
}

}  // namespace
}  // namespace tallowby::glint
