// A core under test: fake platform, a fresh data folder, a runtime, and a synchronous invoke.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_context.h"
#include "commands/router.h"
#include "platform/fake/fake_platform.h"
#include "startup.h"

namespace tallowby::testing {

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TestApp {
 public:
  TestApp();
  ~TestApp();

  // Routes one request as the host would and waits for its one reply.
  CommandReply invoke(const std::string& name, const support::Json& args = support::Json::object(),
                      const std::string& window = "main");
  // The same, answering "Command {name} not found" for unknown names.
  CommandReply dispatch(const std::string& name, const support::Json& args = support::Json::object(),
                        const std::string& window = "main");

  std::filesystem::path appdata() const { return appdata_.path(); }
  std::filesystem::path data_folder() const { return appdata_.path() / "Tallowby"; }

  platform::fake::FakePlatform platform;
  support::ManagedStates states;  // outlives the runtime's threads
  support::Runtime runtime{2, 2};
  AppContext app;

 private:
  TempDir appdata_;
};

}  // namespace tallowby::testing
