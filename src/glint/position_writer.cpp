/*
 * Stores the popup's physical position as a small versioned JSON object in the data folder and
 * sets it back on the window at start. Each save writes a temporary file beside the target and
 * renames it over the old one. PositionWriter owns one background thread: update_glint_position
 * records only the newest position and wakes the thread, which takes and saves it, so bursts of
 * updates collapse into fewer writes. GlintPositionSaves creates that writer on the first update.
 * The writer's destructor stops and joins the thread, and a position not yet taken is then
 * dropped.
 */
#include "glint/position_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "library/store/store.h"
#include "support/json.h"
#include "support/private_files.h"

namespace tallowby::glint {

using platform::PhysicalPosition;

namespace {

constexpr std::string_view kWriterThreadName = "tallowby-position-save";
// Beside the file, so the rename stays on one filesystem.
constexpr std::string_view kPositionTempSuffix = ".tmp";
constexpr const char* kWriterStartFailed = "could not start Glint position writer";

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The whole file is read as raw bytes; a stream left bad by the read gives nothing instead of
  // partial text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The integer under `key` when it lies inside [min, max].
template <class T>
std::optional<T> integer_in_range(const support::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned JSON integers are checked only against the maximum, signed ones against both ends;
  // for example, x 3000000000 fails for a 32-bit int, and version 256 or -1 fails for an 8-bit
  // one.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
  }
  const auto value = it->get<std::int64_t>();
  if (value < std::int64_t{std::numeric_limits<T>::min()} || value > std::int64_t{std::numeric_limits<T>::max()}) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

}  // namespace

std::filesystem::path glint_position_path(const platform::System& system) {
  return library::data_folder_path(system) / kPositionFileName;
}

std::string serialize_glint_position(PhysicalPosition position) {
  support::OrderedJson out = support::OrderedJson::object();
  out["version"] = kPositionFileVersion;
  out["x"] = position.x;
  out["y"] = position.y;
  return support::dump_compact(out);
}

std::optional<SavedGlintPosition> parse_saved_glint_position(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto version = integer_in_range<std::uint8_t>(*parsed, "version");
  const auto x = integer_in_range<std::int32_t>(*parsed, "x");
  const auto y = integer_in_range<std::int32_t>(*parsed, "y");
  // One missing, non-integer or out-of-range field rejects the whole file.
  if (!version || !x || !y) return std::nullopt;
  return SavedGlintPosition{*version, *x, *y};
}

void save_glint_position(const platform::System& system, PhysicalPosition position) {
  const std::string text = serialize_glint_position(position);
  const auto path = library::prepare_data_folder(system) / kPositionFileName;
  // The whole file goes to a temporary name first and replaces the old one only once written, so
  // a kill or a full disk midway keeps the last saved place.
  auto temp = path;
  temp += kPositionTempSuffix;
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // When the temporary cannot be opened, the saved file is left as it was.
    if (!out) return;
    // Like everything in the data folder, the owner's alone.
    support::restrict_to_owner(temp, ec);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // A failed write or close removes the partial temporary instead of renaming it into place.
    if (!out) {
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  std::filesystem::rename(temp, path, ec);
  // When the rename fails, the temporary is removed and the previous file stays.
  if (ec) std::filesystem::remove(temp, ec);
}

void load_glint_position(platform::AppHost& host, const platform::System& system) {
  const std::optional<std::string> text = read_whole_file(glint_position_path(system));
  if (!text) return;
  const std::optional<SavedGlintPosition> saved = parse_saved_glint_position(*text);
  // A file with another version sets no position, so the window keeps the place the host gave it.
  if (!saved || saved->version != kPositionFileVersion) return;
  (void)host.set_window_position(platform::kGlintWindow, PhysicalPosition{saved->x, saved->y});
}

PositionWriter::PositionWriter(const platform::System& system, Save save)
    : system_(system), save_(std::move(save)) {
  // The writer cannot work without its thread, so a thread that fails to start ends the program.
  try {
    thread_ = std::thread([this] { run_position_writer(); });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "%s\n", kWriterStartFailed);
    std::abort();
  }
}

PositionWriter::~PositionWriter() {
  {
    std::lock_guard lock(wake_mutex_);
    // Setting the flag under the wake mutex keeps the writer from missing it between checking its
    // predicate and sleeping.
    closed_ = true;
  }
  wake_signal_.notify_one();
  // The join must finish before the members go, because the thread uses this object.
  thread_.join();
}

void PositionWriter::update_glint_position(PhysicalPosition position) {
  {
    std::lock_guard lock(pending_mutex_);
    // Each call overwrites the position, so only the newest one is saved.
    pending_ = position;
  }
  {
    std::lock_guard lock(wake_mutex_);
    // A wake already queued picks up the pending position too.
    if (wake_queued_ || closed_) return;
    wake_queued_ = true;
  }
  wake_signal_.notify_one();
}

void PositionWriter::run_position_writer() {
  system_.name_current_thread(kWriterThreadName);
  for (;;) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_signal_.wait(lock, [this] { return wake_queued_ || closed_; });
      // Closing takes priority over a queued wake, so a position that was never taken is not
      // saved.
      if (closed_) return;
      // The flag is cleared before the position is taken, so an update that arrives during a save
      // queues another wake.
      wake_queued_ = false;
    }
    std::optional<PhysicalPosition> taken;
    {
      std::lock_guard lock(pending_mutex_);
      // The swap empties the pending slot, and the save runs outside both locks, so callers never
      // wait on the disk.
      taken.swap(pending_);
    }
    if (taken) save_(*taken);
  }
}

void GlintPositionSaves::update_glint_position(PhysicalPosition position) {
  // The thread starts on the first update only, even when several threads call at once.
  std::call_once(started_, [this] {
    writer_.emplace(system_, [this](PhysicalPosition taken) { save_glint_position(system_, taken); });
  });
  writer_->update_glint_position(position);
}

}  // namespace tallowby::glint
