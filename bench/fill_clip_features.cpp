// Fills the feature rows related-copy scoring keeps per clip in a library file, as the program
// does in the background after its start, and times it:
//   fill_clip_features APPDATA
// Prints the rows written and the seconds taken. A library written by make_library.py has none.
#include <chrono>
#include <cstdio>

#include "library/related/clip_features.h"
#include "library/store/store.h"
#include "platform/fake/fake_system.h"

int main(int argc, char** argv) {
  using namespace tallowby;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fill_clip_features APPDATA\n");
    return 2;
  }
  platform::fake::FakeSystem system;
  system.set_env("APPDATA", argv[1]);
  auto db = library::init_db(system);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto written = library::fill_clip_features(*db);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::printf("written %zu seconds %.3f\n", *written,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
