// Related-copy scoring on 10,000 and 50,000 clips of realistic sizes (a few hundred characters,
// one in a hundred past the 12,000-character cut) in a real library file: one scoring thread
// beside the threaded run, and the whole search.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/related/related_copies.h"
#include "library/related/related_internals.h"
#include "library/store/store.h"
#include "platform/fake/fake_system.h"

namespace {

using namespace tallowby;

constexpr std::int64_t kStart = 1'700'000'000;

// Words drawn from a large vocabulary with a skewed frequency, as in real notes: a few words
// are everywhere, most are rare, so most clip pairs share little text.
std::string clip_text(std::mt19937_64& rng, std::size_t chars) {
  // Built once, from the fixed seed 7: 20,000 words of 2 to 10 lowercase letters, with every
  // seventh word capitalised.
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
  // Stops at the first word that reaches `chars`, so texts run a few characters past the target.
  while (text.size() < chars) {
    const double u = unit(rng);
    // Cubing u skews picks toward low indices. When u < 0.5, the index is below 0.125 × 19,999 ≈
    // 2,499, so half of all picks land in the first eighth of the vocabulary.
    text += vocabulary[static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary.size() - 1))];
    text += rng() % 9 == 0 ? ". " : " ";
  }
  return text;
}

std::vector<library::RelatedCandidate> make_candidates(std::size_t n) {
  // The draws depend only on the seed and the index, so the first 10,000 clips of the 50,000 set
  // equal the 10,000 set.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> size(150, 600);
  std::vector<library::RelatedCandidate> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    library::RelatedCandidate c;
    c.id = static_cast<std::int64_t>(i + 1);
    c.path = "clipboard://" + std::to_string(kStart + c.id);
    // Indices 99, 199, … (one clip in a hundred) get kScoredContentChars characters. All others
    // get 150 to 600.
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
  // The cache is keyed by count and lives for the whole program. std::map nodes never move, so
  // references handed out stay valid.
  static std::map<std::size_t, std::vector<library::RelatedCandidate>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make_candidates(n)).first;
  return it->second;
}

// A library file of `n` such clips, written once per size.
class BenchLibrary {
 public:
  // Removes any leftover folder for this size and points APPDATA at a fresh one, so init_db
  // creates the library file there. If init fails, the error is kept and no rows are written.
  explicit BenchLibrary(std::size_t n)
      : folder_(std::filesystem::temp_directory_path() / ("tallowby-bench-related-" + std::to_string(n))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    system_.set_env("APPDATA", folder_.string());
    auto db = library::init_db(system_);
    if (!db) {
      error_ = db.error();
      return;
    }
    (void)db->exec("BEGIN");
    auto insert = db->prepare(
        "INSERT INTO files (id, path, content, mtime, source_app, window_title, source_url) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7)");
    for (const auto& c : candidates(n)) {
      // Each row resets the statement before rebinding all seven parameters.
      insert->reset();
      insert->bind(1, c.id).bind(2, std::string_view(c.path)).bind(3, std::string_view(c.content)).bind(4, c.mtime);
      insert->bind(5, c.source_app).bind(6, c.window_title).bind(7, c.source_url);
      (void)insert->step();
    }
    (void)db->exec("COMMIT");
  }
  BenchLibrary(const BenchLibrary&) = delete;
  BenchLibrary& operator=(const BenchLibrary&) = delete;
  // Instances live in library_of's static cache, so their folders are removed at program exit.
  ~BenchLibrary() { std::filesystem::remove_all(folder_); }

  platform::fake::FakeSystem& system() { return system_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  platform::fake::FakeSystem system_;
  std::string error_;
};

BenchLibrary& library_of(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<BenchLibrary>> cache;
  // operator[] creates an empty slot the first time, and the library is built then.
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<BenchLibrary>(n);
  return *slot;
}

// Arguments: clip count, processors (1: one scoring thread). Reads the candidate rows as it scores.
void BM_ScoreCandidateRows(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BenchLibrary& lib = library_of(n);
  // Each run opens its own connection to the same library file.
  auto db = library::init_db(lib.system());
  if (!lib.error().empty() || !db) {
    state.SkipWithError("no library");
    return;
  }
  const auto processors = static_cast<unsigned>(state.range(1));
  // The seed is the middle clip; for n = 10,000 that is index 5,000, id 5,001.
  const library::RelatedCandidate& seed = candidates(n)[n / 2];
  std::size_t kept = 0;
  for (auto _ : state) {
    // Preparing and binding the query sit inside the loop, so they are part of each timed
    // iteration.
    auto query = library::prepare_candidate_query(*db, library::kSeedDuplicate);
    library::bind_candidate_query(*query, seed.path);
    auto run = library::score_candidate_rows(*query, library::view_of(seed), processors, 0, {});
    kept = run.kept_count;
    benchmark::DoNotOptimize(run);
  }
  state.counters["kept"] = static_cast<double>(kept);
  // Items per second count every clip in the library once per iteration.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void scoring_args(benchmark::internal::Benchmark* b) {
  // hardware_concurrency() may return 0, so the count is floored at 1.
  const auto hardware = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  // This registers four cases: each size with one processor and with all of them. When hardware is
  // 1, the two cases of each size are the same.
  for (std::int64_t n : {10'000, 50'000}) {
    b->Args({n, 1});
    b->Args({n, hardware});
  }
}
BENCHMARK(BM_ScoreCandidateRows)
    ->Apply(scoring_args)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The whole search on every processor: candidate query, scoring, de-duplication, the answer written.
void BM_RelatedCopies(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BenchLibrary& lib = library_of(n);
  if (!lib.error().empty()) {
    state.SkipWithError(lib.error().c_str());
    return;
  }
  // The whole search runs on every processor the machine reports.
  lib.system().set_parallelism(std::max(1u, std::thread::hardware_concurrency()));
  const std::string seed_path = candidates(n)[n / 2].path;
  for (auto _ : state) {
    auto answer = library::related_copies_json(lib.system(), seed_path, std::nullopt);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    // Each iteration overwrites this counter, so it holds the size of the last answer.
    state.counters["bytes"] = static_cast<double>(answer->size());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RelatedCopies)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
