// get_all_files and the per-command init_db on libraries of 10,000 and 100,000 rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "library/store/store.h"
#include "platform/fake/fake_system.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowby;

// Builds a throwaway library: a randomly named folder under the temp directory becomes APPDATA on
// the fake system, so init_db creates its database there, and every row is inserted inside one
// transaction.
struct Library {
  explicit Library(std::int64_t rows) {
    folder = fs::temp_directory_path() / ("tallowby-bench-" + std::to_string(std::random_device{}()));
    system.set_env("APPDATA", folder.string());
    auto db = library::init_db(system);
    if (!db) throw std::runtime_error(db.error());
    (void)db->exec("BEGIN");
    auto insert = db->prepare("INSERT INTO files (path, content, mtime) VALUES (?1, ?2, ?3)");
    for (std::int64_t i = 0; i < rows; ++i) {
      insert->bind(1, "clipboard://" + std::to_string(1'600'000'000 + i))
          .bind(2, "copied text number " + std::to_string(i) + " with a few more words in it")
          .bind(3, std::int64_t{1'600'000'000} + i);
      (void)insert->run();
      // Reset lets the single prepared statement be bound again for the next row.
      insert->reset();
    }
    (void)db->exec("COMMIT");
  }
  // Removal errors land in ec and are ignored, so the destructor does not throw.
  ~Library() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
  platform::fake::FakeSystem system;
};

void BM_GetAllFiles(benchmark::State& state) {
  Library lib(state.range(0));
  for (auto _ : state) {
    auto files = library::get_all_files(lib.system);
    benchmark::DoNotOptimize(files);
  }
  // Items are iterations times rows, e.g. 3 iterations over 10,000 rows count as 30,000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Times init_db against a database that already exists and is filled.
void BM_InitDb(benchmark::State& state) {
  Library lib(state.range(0));
  for (auto _ : state) {
    auto db = library::init_db(lib.system);
    benchmark::DoNotOptimize(db);
  }
}

BENCHMARK(BM_GetAllFiles)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitDb)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
