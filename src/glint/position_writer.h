// The popup's remembered place: a small file in the data folder, written by a background thread
// after every move and read once when the popup is first set up.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/app_host.h"
#include "platform/system.h"

namespace tallowby::glint {

inline constexpr std::string_view kPositionFileName = "glint-window-v1.json";
inline constexpr std::uint8_t kPositionFileVersion = 1;

struct SavedGlintPosition {
  std::uint8_t version = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

std::filesystem::path glint_position_path(const platform::System& system);
// The file's text for a position: {"version":1,"x":…,"y":…}.
std::string serialize_glint_position(platform::PhysicalPosition position);
// Nothing when the text is not an object with all three keys inside their ranges.
std::optional<SavedGlintPosition> parse_saved_glint_position(std::string_view text);

// Writes the file whole or not at all: a failed write keeps the old file, and is dropped.
void save_glint_position(const platform::System& system, platform::PhysicalPosition position);
// Moves the popup to the saved place when the file holds one of this version.
void load_glint_position(platform::AppHost& host, const platform::System& system);

// Hands positions to a thread that saves them. Moves that arrive faster than the thread saves
// leave one pending position and one queued wake, so the file always ends with the latest.
class PositionWriter {
 public:
  using Save = std::function<void(platform::PhysicalPosition)>;

  // Starts the thread; a thread that cannot be started stops the program.
  // `system` names the thread and must outlive the writer.
  PositionWriter(const platform::System& system, Save save);
  // Closes the wake and waits for the thread; a position not yet taken is dropped.
  ~PositionWriter();
  PositionWriter(const PositionWriter&) = delete;
  PositionWriter& operator=(const PositionWriter&) = delete;

  // Never waits for the disk: replaces the pending position and queues a wake if none is queued.
  void update_glint_position(platform::PhysicalPosition position);

 private:
  void run_position_writer();

  const platform::System& system_;
  Save save_;
  std::mutex pending_mutex_;
  std::optional<platform::PhysicalPosition> pending_;
  // The one-slot wake: at most one queued, until the thread takes it.
  std::mutex wake_mutex_;
  std::condition_variable wake_signal_;
  bool wake_queued_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// The application's writer, kept among its managed states: the thread starts with the first move
// of the popup, and saves through `system`, which must outlive this state.
class GlintPositionSaves {
 public:
  explicit GlintPositionSaves(const platform::System& system) : system_(system) {}

  // Starts the writer on the first call, then hands it the position.
  void update_glint_position(platform::PhysicalPosition position);

 private:
  const platform::System& system_;
  std::once_flag started_;
  std::optional<PositionWriter> writer_;
};

}  // namespace tallowby::glint
