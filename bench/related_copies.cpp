// Related-copy scoring on 10,000 and 50,000 clips of realistic sizes (a few hundred characters,
// one in a hundred past the 12,000-character cut): one scoring thread beside the threaded run,
// and the whole search through a real library file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/related_copies.h"
#include "library/store.h"
#include "platform/fake/fake_system.h"

namespace {

using namespace tallowby;

constexpr std::int64_t kStart = 1'700'000'000;

// Words drawn from a large vocabulary with a skewed frequency, as in real notes: a few words
// are everywhere, most are rare, so most clip pairs share little text.
std::string clip_text(std::mt19937_64& rng, std::size_t chars) {
  static const std::vector<std::string> vocabulary = [] {
    std::mt19937_64 words_rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 20'000; ++i) {
      std::string word;
      const std::size_t length = 2 + words_rng() % 9;
      for (std::size_t k = 0; k < length; ++k) word.push_back(static_cast<char>('a' + words_rng() % 26));
      if (i % 7 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      out.push_back(std::move(word));
    }
    return out;
  }();
  std::string text;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  while (text.size() < chars) {
    const double u = unit(rng);
    text += vocabulary[static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary.size() - 1))];
    text += rng() % 9 == 0 ? ". " : " ";
  }
  return text;
}

std::vector<library::RelatedCandidate> make_candidates(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> size(150, 600);
  std::vector<library::RelatedCandidate> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    library::RelatedCandidate c;
    c.id = static_cast<std::int64_t>(i + 1);
    c.path = "clipboard://" + std::to_string(kStart + c.id);
    c.content = clip_text(rng, i % 100 == 99 ? library::kScoredContentChars : size(rng));
    c.mtime = kStart + static_cast<std::int64_t>(i) * 37;
    c.source_app = "app" + std::to_string(rng() % 6);
    c.window_title = "window " + std::to_string(rng() % 40);
    if (rng() % 3 == 0) c.source_url = "https://site" + std::to_string(rng() % 10) + ".example/page" + std::to_string(rng() % 50);
    out.push_back(std::move(c));
  }
  return out;
}

const std::vector<library::RelatedCandidate>& candidates(std::size_t n) {
  static std::map<std::size_t, std::vector<library::RelatedCandidate>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make_candidates(n)).first;
  return it->second;
}

// Arguments: clip count, processors (1: one scoring thread).
void BM_ScoreCandidates(benchmark::State& state) {
  const auto& all = candidates(static_cast<std::size_t>(state.range(0)));
  const auto processors = static_cast<unsigned>(state.range(1));
  const library::RelatedCandidate& seed = all[all.size() / 2];
  std::size_t kept = 0;
  for (auto _ : state) {
    auto scored = library::score_candidates(seed, all, processors);
    kept = scored.size();
    benchmark::DoNotOptimize(scored);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void scoring_args(benchmark::internal::Benchmark* b) {
  const auto hardware = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (std::int64_t n : {10'000, 50'000}) {
    b->Args({n, 1});
    b->Args({n, hardware});
  }
}
BENCHMARK(BM_ScoreCandidates)->Apply(scoring_args)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The whole search: candidate query, scoring on every processor, row re-reads, de-duplication.
void BM_RelatedCopiesOf(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto folder = std::filesystem::temp_directory_path() / ("tallowby-bench-related-" + std::to_string(n));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  platform::fake::FakeSystem system;
  system.set_env("APPDATA", folder.string());
  system.set_parallelism(std::max(1u, std::thread::hardware_concurrency()));
  {
    auto db = library::init_db(system);
    if (!db) {
      state.SkipWithError(db.error().c_str());
      return;
    }
    (void)db->exec("BEGIN");
    auto insert = db->prepare(
        "INSERT INTO files (id, path, content, mtime, source_app, window_title, source_url) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& c : candidates(n)) {
      insert->reset();
      insert->bind(1, c.id).bind(2, std::string_view(c.path)).bind(3, std::string_view(c.content)).bind(4, c.mtime);
      insert->bind(5, c.source_app).bind(6, c.window_title).bind(7, c.source_url);
      (void)insert->step();
    }
    (void)db->exec("COMMIT");
  }
  const std::string seed_path = candidates(n)[n / 2].path;
  for (auto _ : state) {
    auto list = library::related_copies_of(system, seed_path);
    if (!list) {
      state.SkipWithError(list.error().c_str());
      break;
    }
    state.counters["listed"] = static_cast<double>(list->size());
    benchmark::DoNotOptimize(list);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RelatedCopiesOf)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
