// The popup position file (what is written, what is accepted when read) and the writer thread
// that always ends with the latest position.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/bounded_wait.h"
#include "glint/hooks.h"
#include "glint/position_writer.h"
#include "library/store/store.h"
#include "platform/fake/fake_system.h"
#include "unit/glint/glint_fixture.h"
#include "unit/test_app.h"

namespace tallowby::glint {
namespace {

using platform::PhysicalPosition;
using testing::GlintApp;

// Tests the popup position file and PositionWriter. save_glint_position writes a compact versioned
// JSON object into the app's data folder with owner-only permissions, and keeps the old file when
// a write fails. load_glint_position moves the popup only for a whole version-1 object with
// in-range integer coordinates. PositionWriter saves on its own named thread, and moves made
// during a save merge into one save of the latest position. read_text reads a file's bytes whole
// so that exact contents can be compared. The last test reaches the writer through the app's
// window-event hook.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(GlintPositionFile, SavesTheCompactObjectInTheDataFolder) {
  GlintApp glint;
  save_glint_position(glint.platform.system, {1520, 880});
  const auto path = glint_position_path(glint.platform.system);
  EXPECT_EQ(path.filename(), "glint-window-v1.json");
  EXPECT_EQ(path.parent_path().filename(), "Tallowby");
  EXPECT_EQ(read_text(path), R"({"version":1,"x":1520,"y":880})");
  // Masked to the permission bits: only owner read and owner write may be set.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  save_glint_position(glint.platform.system, {-1200, -5});
  EXPECT_EQ(read_text(path), R"({"version":1,"x":-1200,"y":-5})") << "rewritten, not appended";
}

// A write that stops midway (a full disk, a file size limit) keeps the place saved before it.
TEST(GlintPositionFile, AFailedWriteKeepsTheOldFile) {
  namespace fs = std::filesystem;
  GlintApp glint;
  save_glint_position(glint.platform.system, {1520, 880});
  const auto path = glint_position_path(glint.platform.system);
  const std::string before = read_text(path);
  ASSERT_EQ(before, R"({"version":1,"x":1520,"y":880})");
  {
    // Writes past a few bytes fail with EFBIG, as on a full disk.
    ::rlimit saved{};
    // The saved limit is kept so it can be put back once the failing save has run.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored, so going past the limit makes the write fail with an error instead of
    // ending the process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::rlimit tiny = saved;
    // The new 30-byte object cannot fit under an 8-byte limit.
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    save_glint_position(glint.platform.system, {-1200, -5});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(read_text(path), before);
  // No file named after the position file followed by a dot may remain in the folder.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(path.filename().string() + "."), std::string::npos)
        << "left behind: " << entry.path();
  }
  // With the limit lifted, the next save succeeds and replaces the kept file.
  save_glint_position(glint.platform.system, {3, 4});
  EXPECT_EQ(read_text(path), R"({"version":1,"x":3,"y":4})");
}

TEST(GlintPositionFile, AFolderThatCannotBeWrittenIsSilent) {
  namespace fs = std::filesystem;
  // Run as root, modes do not stop a write: each obstacle sits where a path the save needs lies.
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& appdata)> block;  // answers the obstacle
    bool folder;                                              // the obstacle is a folder
  };
  const Case cases[] = {
      {"a folder where the file belongs",
       [](const fs::path& appdata) {
         // A folder at the file's own path stops the file from being created.
         fs::create_directories(appdata / "Tallowby" / kPositionFileName);
         return appdata / "Tallowby" / kPositionFileName;
       },
       true},
      {"a file where the data folder belongs",
       [](const fs::path& appdata) {
         // A plain file named like the data folder stops the folder from being created.
         std::ofstream(appdata / "Tallowby") << "not a folder";
         return appdata / "Tallowby";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlintApp glint;
    const fs::path appdata = *glint.platform.system.env("APPDATA");
    const fs::path obstacle = c.block(appdata);
    ASSERT_EQ(fs::is_directory(obstacle), c.folder);
    ASSERT_TRUE(fs::exists(obstacle));

    std::mutex mutex;
    std::condition_variable saved;
    int saves = 0;
    std::string saver_name;
    {
      // The save callback runs on the writer's thread. It records that thread's name and counts
      // saves under the mutex, so the test thread can wait on the count.
      PositionWriter writer(glint.platform.system, [&](PhysicalPosition p) {
        save_glint_position(glint.platform.system, p);
        std::lock_guard lock(mutex);
        saver_name = glint.platform.system.current_thread_name();
        ++saves;
        saved.notify_all();
      });
      const auto wait_for_saves = [&](int count) {
        std::unique_lock lock(mutex);
        return saved.wait_for(lock, std::chrono::seconds(60), [&] { return saves >= count; });
      };

      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      // stdout and stderr are captured around the first save to show that a save that fails prints
      // nothing.
      writer.update_glint_position({1, 2});
      const bool first_done = wait_for_saves(1);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      ASSERT_TRUE(first_done);
      EXPECT_EQ(fs::is_directory(obstacle), c.folder) << "the obstacle is left as it was";
      if (c.folder) {
        EXPECT_TRUE(fs::is_empty(obstacle));
      }

      // Moves still work: once the path is free again, the next move is saved.
      fs::remove_all(obstacle);
      writer.update_glint_position({3, 4});
      ASSERT_TRUE(wait_for_saves(2));
    }
    // The writer's scope has ended, so its thread is done before the file is read.
    EXPECT_EQ(read_text(glint_position_path(glint.platform.system)), R"({"version":1,"x":3,"y":4})");
    EXPECT_EQ(saver_name, "tallowby-position-save") << "saves run on the writer's own named thread";
  }
}

TEST(GlintPositionFile, OnlyAWholeVersionOneFileMovesThePopup) {
  struct Case {
    const char* text;
    std::optional<PhysicalPosition> moved_to;
  };
  // Key order and extra keys do not matter, and the int32 bounds 2147483647 and -2147483648 are
  // accepted. Rejected: 3000000000 and -2147483649, other versions, a missing y, a fractional or
  // string value, an array, truncated JSON and an empty file.
  const Case cases[] = {
      {R"({"version":1,"x":1520,"y":880})", PhysicalPosition{1520, 880}},
      {R"({"version":1,"x":-1200,"y":40})", PhysicalPosition{-1200, 40}},
      {R"({"version":1,"x":5,"y":6,"note":"a"})", PhysicalPosition{5, 6}},
      {R"({"y":-2147483648,"x":2147483647,"version":1})", PhysicalPosition{2147483647, -2147483648}},
      {R"({"version":2,"x":5,"y":6})", std::nullopt},
      {R"({"version":256,"x":5,"y":6})", std::nullopt},
      {R"({"version":1,"x":3000000000,"y":6})", std::nullopt},
      {R"({"version":1,"x":5,"y":-2147483649})", std::nullopt},
      {R"({"version":1,"x":5})", std::nullopt},
      {R"({"version":1,"x":5.5,"y":6})", std::nullopt},
      {R"({"version":"1","x":5,"y":6})", std::nullopt},
      {R"([1,5,6])", std::nullopt},
      {R"({"version":1,"x":5,)", std::nullopt},
      {"", std::nullopt},
  };
  // Set beforehand; every rejected file must leave the popup here.
  const PhysicalPosition untouched{333, 444};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GlintApp glint;
    ASSERT_TRUE(glint.platform.app.set_window_position("glint", untouched));
    // The data folder is created first so the raw text can be written where load reads it.
    library::prepare_data_folder(glint.platform.system);
    std::ofstream(glint_position_path(glint.platform.system), std::ios::binary) << c.text;
    load_glint_position(glint.platform.app, glint.platform.system);
    EXPECT_EQ(glint.popup().position, c.moved_to.value_or(untouched));
    EXPECT_EQ(read_text(glint_position_path(glint.platform.system)), c.text) << "reading leaves the file as it is";
  }
}

TEST(GlintPositionFile, AMissingFileLeavesThePopupWhereItIs) {
  GlintApp glint;
  ASSERT_TRUE(glint.platform.app.set_window_position("glint", {7, 8}));
  load_glint_position(glint.platform.app, glint.platform.system);
  EXPECT_EQ(glint.popup().position, (PhysicalPosition{7, 8}));
}

// A save that holds the writer thread inside its first call until released.
class HeldSave {
 public:
  // Records the position and wakes waiters, then blocks until release, which holds the writer
  // thread inside its first save. After release, released_ stays true, so later calls return at
  // once.
  void operator()(PhysicalPosition position) {
    std::unique_lock lock(mutex_);
    saves_.push_back(position);
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  bool wait_for_saves(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 60 seconds and returns false, so a stuck writer fails the test instead of
    // hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return saves_.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<PhysicalPosition> saves() {
    std::lock_guard lock(mutex_);
    return saves_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PhysicalPosition> saves_;
  bool released_ = false;
};

TEST(GlintPositionWriter, MovesDuringASaveCoalesceIntoOneSaveOfTheLatestPosition) {
  HeldSave held;
  platform::fake::FakeSystem system;
  {
    PositionWriter writer(system, [&held](PhysicalPosition p) { held(p); });
    writer.update_glint_position({1, 1});
    ASSERT_TRUE(held.wait_for_saves(1));
    // Steps 2 to 50, 49 moves in all, arrive while the first save is held. The last of them is
    // {500, 50}.
    for (std::int32_t step = 2; step <= 50; ++step) writer.update_glint_position({step * 10, step});
    held.release();
    ASSERT_TRUE(held.wait_for_saves(2));
  }  // the writer's thread has ended here; no save can follow
  // Exactly two saves: the first move and the latest queued one, with none of the positions in
  // between.
  const std::vector<PhysicalPosition> expected{{1, 1}, {500, 50}};
  EXPECT_EQ(held.saves(), expected);
}

// The app's own writer: registered at start-up, started by the first move of the popup through the
// window-event hook, and saving into this app's data folder.
TEST(GlintPositionSaves, AMoveOfThePopupThroughTheAppIsSaved) {
  tallowby::testing::TestApp t;
  // Routes the host's window events into on_window_event with the app's assist state.
  t.platform.app.set_window_event_handler(
      [&t](platform::WindowEvent& event) { on_window_event(t.app.assist(), event); });
  const std::filesystem::path file = glint_position_path(t.platform.system);
  EXPECT_FALSE(std::filesystem::exists(file));

  const struct {
    PhysicalPosition to;
    const char* saved;
  } moves[] = {{{1520, 880}, R"({"version":1,"x":1520,"y":880})"}, {{-40, 12}, R"({"version":1,"x":-40,"y":12})"}};
  for (const auto& move : moves) {
    platform::WindowEvent moved;
    moved.kind = platform::WindowEvent::Kind::moved;
    moved.window_label = platform::kGlintWindow;
    moved.position = move.to;
    (void)t.platform.app.deliver_window_event(moved);
    EXPECT_TRUE(tallowby::testing::eventually([&] { return read_text(file) == move.saved; })) << move.saved;
  }
}

}  // namespace
}  // namespace tallowby::glint
