// The Linux opener for real: what the started program receives, and real xdg-open reaching the
// browser handler set in its environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/linux/linux_opener.h"

namespace fs = std::filesystem;
using tallowby::platform::linux_os::LinuxOpener;

namespace {

// Standard input, output and error of every started program.
constexpr const char* kNullStreams = "/dev/null\n/dev/null\n/dev/null\n";

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tallowby-opener.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    recorder_ = dir_ / "recorder";
    // Writes each argument on its own line, then where its standard input, output and error go.
    std::ofstream(recorder_) << "#!/bin/sh\n"
                             << "out=\"" << (dir_ / "argv").string() << "\"\n"
                             << "streams=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
                             << "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' \"$streams\"; }"
                             << " > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    fs::permissions(recorder_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The recorder runs on its own; wait for its output file to appear.
  std::string recorded() {
    const fs::path out = dir_ / "argv";
    for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  fs::path recorder_;
};

TEST_F(OpenerTest, TargetsArriveAsOneLiteralArgumentThatIsNeverAnOption) {
  struct Case {
    const char* name;
    std::string target;
    std::string expected_argv;
    bool folder;
  };
  const Case cases[] = {
      {"relative path that looks like an option", "-h", "./-h\n", false},
      {"relative path with shell characters", "a b;$(touch x)`id`.txt", "./a b;$(touch x)`id`.txt\n", false},
      {"absolute path kept", "/tmp/some file.txt", "/tmp/some file.txt\n", false},
      {"folder that looks like an option", "--manual", "./--manual\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "argv");
    LinuxOpener opener(recorder_.string());
    auto status = c.folder ? opener.open_folder(c.target) : opener.open_path(c.target);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(recorded(), c.expected_argv + kNullStreams);
  }
}

TEST_F(OpenerTest, UrlsMustBeginWithASchemeAndPassUnchanged) {
  LinuxOpener opener(recorder_.string());
  ASSERT_TRUE(opener.open_url("https://example.com/a%20b?q=1#f").ok());
  EXPECT_EQ(recorded(), std::string("https://example.com/a%20b?q=1#f\n") + kNullStreams);

  for (const std::string& bad : {std::string("--help"), std::string(), std::string("example.com"), std::string("-x:y"), std::string("https://a\0b", 11)}) {
    auto status = opener.open_url(bad);
    EXPECT_FALSE(status.ok()) << bad;
  }
  EXPECT_FALSE(opener.open_path("").ok());
}

TEST_F(OpenerTest, MissingProgramIsReportedWithTheSystemText) {
  LinuxOpener opener((dir_ / "no-such-program").string());
  auto status = opener.open_url("https://example.com/");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No such file or directory");
}

TEST_F(OpenerTest, TheOpenersExitStatusIsItsReport) {
  struct Case {
    const char* name;
    const char* body;  // the opener's script after its shebang line
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"handler started", "exit 0\n", std::nullopt},
      {"no handler for the target", "exit 3\n", "opener exited with status 3"},
      {"handler failed", "exit 4\n", "opener exited with status 4"},
      {"opener killed", "kill -9 $$\n", "opener ended by signal 9"},
  };
  const fs::path opener_program = dir_ / "opener";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(opener_program) << "#!/bin/sh\n" << c.body;
    fs::permissions(opener_program, fs::perms::owner_all);
    LinuxOpener opener(opener_program.string());
    for (auto status : {opener.open_url("https://example.com/"), opener.open_folder("/tmp"), opener.open_path("a.txt")}) {
      EXPECT_EQ(status.ok(), !c.error.has_value());
      if (c.error && !status.ok()) {
        EXPECT_EQ(status.error(), *c.error);
      }
    }
  }
}

TEST_F(OpenerTest, AHandlerStillRunningAtTheWindowsCloseHasStarted) {
  // Waits, as a handler that runs its program in the foreground does, until the test lets it go;
  // a failure after the window could no longer be reported.
  const fs::path release = dir_ / "release";
  const fs::path opener_program = dir_ / "opener";
  std::ofstream(opener_program) << "#!/bin/sh\nwhile [ -d '" << dir_.string() << "' ] && [ ! -e '" << release.string()
                                << "' ]; do sleep 0.05; done\nexit 4\n";
  fs::permissions(opener_program, fs::perms::owner_all);
  LinuxOpener opener(opener_program.string(), std::chrono::milliseconds(200));
  const auto status = opener.open_url("https://example.com/");
  std::ofstream(release) << "";
  EXPECT_TRUE(status.ok()) << status.error();
}

// Points xdg-open's handler look-up at private folders for the life of the object; without a
// program, no handler is configured and no browser is tried.
class ScopedXdgHandler {
 public:
  ScopedXdgHandler(const fs::path& dir, const std::optional<fs::path>& program) {
    for (auto& [name, slot] : saved_) {
      if (const char* value = std::getenv(name)) slot = value;
    }
    fs::create_directories(dir / "data/applications");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "system");
    if (program) {
      std::ofstream(dir / "data/applications/tallowby-recorder.desktop")
          << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << program->string() << " %u\n";
      std::ofstream(dir / "config/mimeapps.list")
          << "[Default Applications]\nx-scheme-handler/https=tallowby-recorder.desktop\n";
    }
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The machine's own handlers and browsers are not looked at.
    ::setenv("XDG_DATA_DIRS", (dir / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "system").c_str(), 1);
    ::setenv("BROWSER", "false", 1);
  }
  ~ScopedXdgHandler() {
    for (const auto& [name, slot] : saved_) {
      if (slot) {
        ::setenv(name, slot->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[5] = {
      {"XDG_DATA_HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_DATA_DIRS", {}}, {"XDG_CONFIG_DIRS", {}}, {"BROWSER", {}}};
};

TEST_F(OpenerTest, RealXdgOpenHandsAWebAddressToTheSchemeHandler) {
  ScopedXdgHandler handler(dir_ / "xdg", recorder_);
  LinuxOpener opener;
  auto status = opener.open_url("https://example.com/a%20b");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(recorded(), std::string("https://example.com/a%20b\n") + kNullStreams);
}

TEST_F(OpenerTest, RealXdgOpenWithNoHandlerIsAFailure) {
  ScopedXdgHandler handler(dir_ / "xdg", std::nullopt);
  // xdg-open tries every desktop's way before it gives up, which on a loaded machine outlasts the
  // program's report window; the failure it reports is what is tested here, not its speed.
  LinuxOpener opener("xdg-open", std::chrono::seconds(60));
  const auto url = opener.open_url("https://example.com/");
  EXPECT_FALSE(url.ok());
  const auto folder = opener.open_folder(dir_.string());
  EXPECT_FALSE(folder.ok());
  EXPECT_FALSE(fs::exists(dir_ / "argv"));
}

}  // namespace
