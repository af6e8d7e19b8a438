// tallowby-fake-service [--port N] [--auto-approve]: runs the loopback service until stopped,
// for trying the connection, upload and generation on one machine.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_service.h"

int main(int argc, char** argv) {
  tallowby::testing::FakeService::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--auto-approve") {
      options.auto_approve = true;
    } else {
      std::fprintf(stderr, "usage: tallowby-fake-service [--port N] [--auto-approve]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tallowby::testing::FakeService service(options);
  std::printf("%s\n", service.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
