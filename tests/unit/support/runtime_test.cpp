// The async runtime: blocking work resumes its task with the value or the failure, one-shot channels.
#include "support/one_shot.h"

#include <gtest/gtest.h>

#include <future>

namespace tallowby::support {
namespace {

template <class T>
T run_task(Runtime& rt, Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  rt.spawn([](Task<T> t, std::promise<T>& p) -> Task<void> { p.set_value(co_await std::move(t)); }(std::move(task), done));
  return future.get();
}

TEST(Runtime, BlockingWorkAnswersItsValueOrWhatItThrew) {
  Runtime rt(2, 2);
  auto value = run_task(rt, [](Runtime& r) -> Task<Result<int>> { auto work = [] { return 41 + 1; };
    co_return co_await r.spawn_blocking(work); }(rt));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 42);

  auto failed = run_task(rt, [](Runtime& r) -> Task<Result<int>> {
    auto work = []() -> int { throw std::runtime_error("disk gone"); };
    co_return co_await r.spawn_blocking(work);
  }(rt));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk gone");
}

TEST(Runtime, BlockingWorkMayCaptureValuesThatOwnMemory) {
  Runtime rt(2, 2);
  const std::string text(100, 'x');
  auto joined = run_task(rt, [](Runtime& r, std::string t) -> Task<Result<std::string>> {
    auto work = [t] { return t + "!"; };
    co_return co_await r.spawn_blocking(work);
  }(rt, text));
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, text + "!");
}

TEST(Runtime, OneShotCarriesOneValueOrClosesEmpty) {
  Runtime rt(2, 1);
  OneShot<std::string> channel(rt.executor());
  std::thread sender([&] { EXPECT_TRUE(channel.send("answer")); });
  auto got = run_task(rt, [](OneShot<std::string> c) -> Task<std::optional<std::string>> { co_return co_await c.receive(); }(channel));
  sender.join();
  EXPECT_EQ(got, std::optional<std::string>("answer"));

  OneShot<int> closed(rt.executor());
  closed.close();
  EXPECT_FALSE(closed.send(1));
  auto none = run_task(rt, [](OneShot<int> c) -> Task<std::optional<int>> { co_return co_await c.receive(); }(closed));
  EXPECT_EQ(none, std::nullopt);
}

}  // namespace
}  // namespace tallowby::support
