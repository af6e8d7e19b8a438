// tallowby-fake-service [--port N] [--auto-approve] [--credential TEXT]: runs the loopback service
// until stopped, for trying the connection, upload and generation on one machine; --credential
// makes it accept a credential stored beforehand, as if a connection had been made.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_service.h"
#include "platform/linux/openssl_digests.h"
#include "support/crypto.h"

int main(int argc, char** argv) {
  tallowby::testing::FakeService::Options options;
  std::string credential;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--auto-approve") {
      options.auto_approve = true;
    } else if (arg == "--credential" && i + 1 < argc) {
      credential = argv[++i];
    } else {
      std::fprintf(stderr, "usage: tallowby-fake-service [--port N] [--auto-approve] [--credential TEXT]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Each committed snapshot is reported one item a line, with the digest of its content, so
  // that an upload can be compared with what was sent.
  options.on_commit = [](const std::vector<nlohmann::json>& items) {
    std::printf("committed %zu items\n", items.size());
    const tallowby::platform::linux_os::OpenSslDigests digests;
    for (const auto& item : items) {
      const std::string content = item.value("content", "");
      std::printf("  %s %s %zu bytes sha256 %s\n", item.value("item_type", "").c_str(),
                  item.value("local_item_id", "").c_str(), content.size(),
                  tallowby::support::base64url(digests.sha256(content)).c_str());
    }
    std::fflush(stdout);
  };
  tallowby::testing::FakeService service(options);
  if (!credential.empty()) service.add_credential(credential);
  std::printf("%s\n", service.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
