// Related-copy scoring on a real library file, one thread beside eight, and the whole search:
//   related_scoring_threads APPDATA SEED_PATH RUNS
// Prints one line per measure: name, then the minimum and the median in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "library/related_copies.h"
#include "library/store.h"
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
  auto query = db->prepare(
      "SELECT id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, source_url, "
      "CASE WHEN path <> ?1 AND content = (SELECT content FROM files WHERE path = ?1) THEN 1 ELSE 0 END FROM files "
      "WHERE path LIKE 'clipboard://%' OR path LIKE 'clipboard-image://%' ORDER BY id ASC");
  if (!query) return 1;
  query->bind(1, seed_path);
  const std::vector<library::RelatedCandidate> candidates = library::collect_candidates(*query);
  const auto seed = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const library::RelatedCandidate& c) { return c.path == seed_path; });
  if (seed == candidates.end()) {
    std::fprintf(stderr, "no such seed\n");
    return 1;
  }
  // Only stepping through the candidate rows, touching their texts: what reading them costs at least.
  report("candidate_query_steps", runs, [&] {
    query->reset();
    query->bind(1, seed_path);
    std::size_t bytes = 0;
    while (query->step() == sqlite::Step::row) bytes += query->column_view(2).size();
    if (bytes == 0) std::fprintf(stderr, "no text\n");
  });
  std::size_t kept = 0;
  report("scoring_1_thread", runs, [&] { kept = library::score_candidates(*seed, candidates, 1).size(); });
  report("scoring_8_threads", runs, [&] { kept = library::score_candidates(*seed, candidates, 8).size(); });
  report("whole_search", runs, [&] { (void)library::related_copies_of(system, seed_path); });
  std::printf("candidates %zu kept %zu\n", candidates.size(), kept);
  return 0;
}
