// One Glint context retrieval on a real library file, for timing and peak memory from outside:
//   glint_retrieval APPDATA TEXT_FILE
// Prints the number of clips chosen.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sched.h>

#include "library/retrieval/glint_context.h"
#include "platform/fake/fake_system.h"

int main(int argc, char** argv) {
  using namespace tallowby;
  if (argc != 3) {
    std::fprintf(stderr, "usage: glint_retrieval APPDATA TEXT_FILE\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  platform::fake::FakeSystem system;
  system.set_env("APPDATA", argv[1]);
  // The processors this process may run on, as the program counts them (fewer under taskset).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  system.set_parallelism(sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1);
  auto chosen = library::retrieve_glint_context(system, text, std::nullopt, std::nullopt);
  if (!chosen) {
    std::fprintf(stderr, "%s\n", chosen.error().c_str());
    return 1;
  }
  std::printf("%zu\n", chosen->size());
  return 0;
}
