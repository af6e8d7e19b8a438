// The snapshot planner and request writer on 5,000 items of mixed sizes, one of them over the
// request limit, reported as bytes of request body produced per second; and the validation of
// 40,000 items.
#include <benchmark/benchmark.h>

#include <random>

#include "ai_access/sync_upload.h"
#include "platform/linux/openssl_digests.h"

namespace {

using tallowby::ai_access::SyncItem;

// The generator is seeded with 7, so every run gets the same 5,000 items: item 2500 is 4,500,000
// characters, items 0, 50, 100 and so on are 5,000 to 60,000, the rest 20 to 600.
std::vector<SyncItem> mixed_items() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> small(20, 600);
  std::uniform_int_distribution<int> large(5'000, 60'000);
  const std::string pattern = "Meeting at 10:00 \"room 4\"\tcaf\xc3\xa9 \xe2\x82\xac 12\n";
  auto text = [&](std::size_t size) {
    std::string out;
    out.reserve(size + pattern.size());
    while (out.size() < size) out += pattern;
    return out;
  };
  std::vector<SyncItem> items;
  items.reserve(5000);
  for (int i = 0; i < 5000; ++i) {
    const std::size_t size = i == 2500 ? 4'500'000 : (i % 50 == 0 ? large(random) : small(random));
    // Every seventh item (0, 7, 14, ...) is a favorite.
    const bool favorite = i % 7 == 0;
    items.push_back(SyncItem{"clipboard_clip_" + std::to_string(i), "clip", "Clipboard clip", text(size), "Clipboard",
                             1'700'000'000 + i, 1'700'000'000 + i, favorite, favorite ? "favorite" : "other", false});
  }
  return items;
}

void BM_PlanAndWriteSnapshot(benchmark::State& state) {
  const auto items = mixed_items();
  const std::string run = "abcdefghijklmnopqrstuv";
  const tallowby::platform::linux_os::OpenSslDigests digests;
  // Bytes add up over all iterations, so the reported rate is total request body bytes over the
  // whole run.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto plan = tallowby::ai_access::build_sync_snapshot(digests, items, run);
    if (!plan) {
      state.SkipWithError("the plan failed");
      return;
    }
    tallowby::ai_access::SyncRequestWriter writer(digests, items, *plan, run);
    // Steps come until next() returns nothing; one step without a body ends the benchmark with an
    // error.
    while (auto step = writer.next()) {
      if (!step->body) {
        state.SkipWithError("a request was too large");
        return;
      }
      bytes += step->body->size();
      benchmark::DoNotOptimize(step->body->data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlanAndWriteSnapshot)->Unit(benchmark::kMillisecond);

// Validation of 40,000 clip items of about 500 characters, each rule run on every item.
void BM_Validate40000Items(benchmark::State& state) {
  // Every item has the same content and differs only in its id number and times.
  std::vector<SyncItem> items;
  const std::string content(500, 'w');
  for (int i = 0; i < 40'000; ++i) {
    items.push_back(SyncItem{"clipboard_clip_" + std::to_string(i), "clip", "Clipboard clip", content, "Clipboard",
                             1'700'000'000 + i, 1'700'000'000 + i, false, "other", false});
  }
  for (auto _ : state) {
    // All 40,000 items are validated again in each iteration; one refusal stops the benchmark.
    if (!tallowby::ai_access::validate_sync_items(items)) {
      state.SkipWithError("the items were refused");
      return;
    }
  }
}
BENCHMARK(BM_Validate40000Items)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
