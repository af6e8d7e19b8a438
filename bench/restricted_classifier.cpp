// The classifier over a 12,000-character text: ordinary prose that no pattern matches (all
// eleven run to the end), prose full of digit runs that are not card numbers, and a late hit.
#include <benchmark/benchmark.h>

#include <string>

#include "restricted_data/classifier.h"

namespace {

using tallowby::restricted_data::classify_restricted;

constexpr std::size_t kChars = 12000;

std::string repeated(std::string_view piece) {
  std::string text;
  while (text.size() < kChars) text += piece;
  text.resize(kChars);
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(classify_restricted(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_OrdinaryProse(benchmark::State& state) {
  run(state, repeated("The patient review meeting moved to Friday; please send the health report and the budget. "));
}
BENCHMARK(BM_OrdinaryProse)->Unit(benchmark::kMicrosecond);

void BM_DigitRuns(benchmark::State& state) {
  run(state, repeated("order 1234 5678 9012 3456 7 shipped, ref 4111-1111-1111-1112, room 12 "));
}
BENCHMARK(BM_DigitRuns)->Unit(benchmark::kMicrosecond);

void BM_LateCard(benchmark::State& state) {
  std::string text = repeated("Nothing restricted in this sentence at all. ");
  text.replace(text.size() - 20, 19, "4111 1111 1111 1111");
  run(state, text);
}
BENCHMARK(BM_LateCard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
