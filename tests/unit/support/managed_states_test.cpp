#include "support/managed_states.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/bounded_wait.h"

namespace tallowby::support {
namespace {

struct Counter {
  int value = 0;
};

struct Slow {
  explicit Slow(int made) : made(made) {}
  int made;
};

TEST(ManagedStates, AFirstUseRacedByManyThreadsMakesTheStateOnce) {
  ManagedStates states;
  std::atomic<int> makes{0};
  std::atomic<bool> go{false};
  std::vector<Slow*> seen(8, nullptr);
  std::atomic<std::size_t> arrived{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      ++arrived;
      seen[i] = &states.get_or_manage<Slow>([&] {
        // The state is made only once every thread has come for it.
        EXPECT_TRUE(tallowby::testing::eventually([&] { return arrived == seen.size(); }));
        return std::make_shared<Slow>(++makes);
      });
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(makes.load(), 1);
  for (Slow* state : seen) EXPECT_EQ(state, &states.get<Slow>());
  EXPECT_EQ(states.get<Slow>().made, 1);
}

TEST(ManagedStates, AFirstUseMayLookUpAndMakeOtherStates) {
  ManagedStates states;
  states.manage(std::make_shared<Counter>(Counter{41}));
  Slow& made = states.get_or_manage<Slow>([&] {
    auto& inner = states.get_or_manage<Counter>([] { return std::make_shared<Counter>(); });
    return std::make_shared<Slow>(++inner.value);
  });
  EXPECT_EQ(made.made, 42);
  EXPECT_EQ(&states.get_or_manage<Slow>([] { return std::make_shared<Slow>(0); }), &made) << "made only once";
}

}  // namespace
}  // namespace tallowby::support
