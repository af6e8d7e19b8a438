// One search on a real library file, timed in the process so that a long query's cost is the
// search's own, not the time to read a megabyte of arguments:
//   search_query APPDATA QUERY_FILE [RUNS]
// Prints the matches, the words searched for and the min / median seconds of RUNS searches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/search/search.h"
#include "platform/fake/fake_system.h"

int main(int argc, char** argv) {
  using namespace tallowby;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: search_query APPDATA QUERY_FILE [RUNS]\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string query((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
  platform::fake::FakeSystem system;
  system.set_env("APPDATA", argv[1]);
  std::vector<double> seconds;
  std::size_t items = 0, given = 0, used = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto found = library::search(system, query);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!found) {
      std::fprintf(stderr, "%s\n", found.error().c_str());
      return 1;
    }
    items = found->items.size();
    given = found->terms_given;
    used = found->terms_used;
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%zu items, %zu of %zu words, %.4f / %.4f s\n", items, used, given, seconds.front(),
              seconds[seconds.size() / 2]);
  return 0;
}
