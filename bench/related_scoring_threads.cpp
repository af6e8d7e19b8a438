// Related-copy scoring of a real library file's rows, one thread beside eight, and the whole search:
//   related_scoring_threads APPDATA SEED_PATH RUNS
// Prints one line per measure: name, then the minimum and the median in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "library/related/related_copies.h"
#include "library/related/related_internals.h"
#include "library/store/store.h"
#include "platform/fake/fake_system.h"

namespace {

using namespace tallowby;

void report(const char* name, int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s %.3f %.3f\n", name, ms.front(), ms[ms.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: related_scoring_threads APPDATA SEED_PATH RUNS\n");
    return 2;
  }
  platform::fake::FakeSystem system;
  system.set_env("APPDATA", argv[1]);
  system.set_parallelism(8);
  const std::string seed_path = argv[2];
  const int runs = std::max(1, std::stoi(argv[3]));

  auto db = library::init_db(system);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  namespace sqlite = support::sqlite;
  auto seed_query = db->prepare(library::kSeedQuery);
  if (!seed_query) return 1;
  seed_query->bind(1, seed_path);
  const auto seed_row =
      seed_query->step() == sqlite::Step::row ? library::candidate_row_view(*seed_query) : std::nullopt;
  if (!seed_row) {
    std::fprintf(stderr, "no such seed\n");
    return 1;
  }
  const library::RelatedCandidate seed = library::owned(*seed_row);
  auto query = library::prepare_candidate_query(*db, library::kSeedDuplicate);
  if (!query) return 1;
  // Only stepping through the candidate rows, touching their texts: what reading them costs at least.
  std::size_t candidates = 0;
  report("candidate_query_steps", runs, [&] {
    library::bind_candidate_query(*query, seed_path);
    std::size_t bytes = 0;
    candidates = 0;
    for (; query->step() == sqlite::Step::row; ++candidates) bytes += query->column_view(2).size();
    if (bytes == 0) std::fprintf(stderr, "no text\n");
  });
  // Scoring as the search runs it, reading the rows as it goes.
  std::size_t kept = 0;
  auto score_on = [&](unsigned processors) {
    library::bind_candidate_query(*query, seed_path);
    kept = library::score_candidate_rows(*query, library::view_of(seed), processors, 0, seed_path).kept_count;
  };
  report("scoring_1_thread", runs, [&] { score_on(1); });
  report("scoring_8_threads", runs, [&] { score_on(8); });
  report("whole_search", runs, [&] { (void)library::related_copies_json(system, seed_path, std::nullopt); });
  std::printf("candidates %zu kept %zu\n", candidates, kept);
  return 0;
}
