#include "platform/linux/main_context_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/bounded_wait.h"

namespace tallowby::platform::linux_os {
namespace {

using LoopPtr = std::unique_ptr<GMainLoop, void (*)(GMainLoop*)>;

// Runs every source already queued on the default context.
void drain_default_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainContextCall, WorkFromAnotherThreadRunsOnTheThreadRunningTheLoop) {
  LoopPtr loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  std::thread::id ran_on;
  std::thread caller;
  // The caller starts once the loop runs: started before, it could find no thread running the
  // context (and do the work itself), or quit the loop before it ran.
  struct Start {
    std::thread& caller;
    GMainLoop* loop;
    std::thread::id& ran_on;
  } start{caller, loop.get(), ran_on};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& s = *static_cast<Start*>(data);
        s.caller = std::thread([&s] {
          s.ran_on = on_main_context([] { return std::this_thread::get_id(); });
          g_main_loop_quit(s.loop);
        });
        return G_SOURCE_REMOVE;
      },
      &start);
  g_main_loop_run(loop.get());
  caller.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// An exception thrown by work the loop runs never crosses GLib: the waiting caller gets it on its
// own thread, and the loop goes on serving. Work posted without a caller is only reported.
TEST(MainContextCall, AnExceptionFromTheWorkReachesTheCallerNotTheLoop) {
  LoopPtr loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  std::string caught;
  int after = 0;
  std::thread caller([&] {
    try {
      call_on_main_context([] { throw std::runtime_error("the work failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    post_to_main_context([] { throw std::runtime_error("posted work failed"); });
    after = on_main_context([] { return 7; });
    g_main_loop_quit(loop.get());
  });
  g_main_loop_run(loop.get());
  caller.join();
  EXPECT_EQ(caught, "the work failed");
  EXPECT_EQ(after, 7);
}

TEST(MainContextCall, WorkRunsOnTheCallerWhenNoThreadRunsTheContext) {
  std::thread::id caller_id;
  std::thread::id ran_on;
  std::thread caller([&] {
    caller_id = std::this_thread::get_id();
    ran_on = on_main_context([] { return std::this_thread::get_id(); });
  });
  caller.join();
  EXPECT_EQ(ran_on, caller_id);
}

// A loop that stops while the work waits in its queue leaves it to the caller, once, and the
// queued copy does nothing when the context is run again later.
TEST(MainContextCall, WorkLeftQueuedByALoopThatStoppedRunsOnTheCallerOnce) {
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  std::atomic<int> runs = 0;
  std::thread::id caller_id;
  std::thread::id ran_on;
  std::thread caller([&] {
    caller_id = std::this_thread::get_id();
    ran_on = on_main_context([&] {
      ++runs;
      return std::this_thread::get_id();
    });
  });
  ASSERT_TRUE(testing::eventually([&] { return g_main_context_pending(context) != FALSE; }, std::chrono::seconds(20),
                         std::chrono::milliseconds(1)));
  g_main_context_release(context);
  caller.join();
  EXPECT_EQ(ran_on, caller_id);
  drain_default_context();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace tallowby::platform::linux_os
