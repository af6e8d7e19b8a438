// The capture runs on the blocking pool, one at a time; thumbnails and copies run on the main
// thread. Every step of a capture is also written to standard error.
#include "library/screenshots/image_clips.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "library/store/chunks.h"
#include "library/store/full_text_index.h"
#include "library/clips/clip_context.h"
#include "library/related/clip_features.h"
#include "library/clips/text_clips.h"
#include "support/crypto.h"
#include "support/image.h"
#include "support/private_files.h"
#include "support/text.h"

namespace tallowby::library {

namespace fs = std::filesystem;
using support::fail;
using support::OrderedJson;
using support::Result;
using support::Status;

namespace {

// The one capture flag of the process: true while a capture runs.
std::atomic<bool> capture_running{false};

// The files of this process's captures that are written but not yet named by a row: recognition
// between the two has no time limit, so their age says nothing. A sweep holds the lock for its
// whole run, so a capture that commits its row after the sweep read the references keeps its
// mark until the sweep is done.
struct FilesInProgress {
  // Guards `files`. The mark's constructor and destructor take it briefly, and a sweep holds it
  // from reading the stored references until its last deletion.
  std::mutex mutex;
  // Compared by exact path equality against the paths a sweep's directory walk produces, so a mark
  // protects a file only when its path is spelled the same way as that walk spells it.
  std::set<fs::path> files;
};

// A function-local static: built on first use, with thread-safe initialisation, and shared by
// every capture and sweep in the process for its whole life.
FilesInProgress& capture_files_in_progress() {
  static FilesInProgress in_progress;
  return in_progress;
}

// The clipboard sequence number of the last capture and the hash of the image it read. Read and
// written only inside a capture, which the flag above keeps to one at a time.
struct LastCapturedImage {
  // A sequence of 0 is never matched by the shortcut in `Capture::run`, so the starting value and
  // a clipboard that reports 0 both force the image to be read.
  std::uint32_t sequence = 0;
  std::string hash;
};

LastCapturedImage& last_captured_image() {
  static LastCapturedImage last;
  return last;
}

// Registers a file on construction and unregisters it on destruction. In `Capture::run` it is
// created before the PNG is written and lives until `run` returns, so it covers the write, the
// recognition and the row insert.
class InProgressMark {
 public:
  explicit InProgressMark(fs::path file) : file_(std::move(file)) {
    auto& in_progress = capture_files_in_progress();
    const std::lock_guard lock(in_progress.mutex);
    in_progress.files.insert(file_);
  }
  ~InProgressMark() {
    auto& in_progress = capture_files_in_progress();
    const std::lock_guard lock(in_progress.mutex);
    in_progress.files.erase(file_);
  }
  // Copying is forbidden because a copy's destructor would erase the mark while the original still
  // expects it to be held.
  InProgressMark(const InProgressMark&) = delete;
  InProgressMark& operator=(const InProgressMark&) = delete;

 private:
  fs::path file_;
};

constexpr std::string_view kLogPrefix = "[Tallowby screenshot OCR] ";
constexpr std::size_t kHashPrefixLength = 16;
// The longest side, in pixels, handed to recognition. Larger images are scaled down by
// `recognition_size`.
constexpr std::uint32_t kRecognitionMaxSide = 2600;
// Thumbnail bounds: `thumbnail_size` fits the image inside 280 by 180, keeping its aspect ratio.
constexpr double kThumbnailMaxWidth = 280;
constexpr double kThumbnailMaxHeight = 180;
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Joined after a column list by `is_duplicate`. It takes only the newest image row with the given
// hash.
constexpr std::string_view kSelectDuplicateTail =
    " FROM files f WHERE COALESCE(f.clip_type, '') = 'image' AND f.image_hash = ?1 ORDER BY f.mtime DESC LIMIT 1";
// The MIME type and the clip type are fixed in the statement. The eight parameters are bound in
// this order by `insert_row_in_transaction`.
constexpr std::string_view kInsertImageClip =
    "INSERT INTO files (path, content, mtime, clip_type, image_rel_path, image_mime, image_width, image_height, "
    "image_hash, ocr_status) VALUES (?1, ?2, ?3, 'image', ?4, 'image/png', ?5, ?6, ?7, ?8)";
// Every image file any row names. `sweep_orphan_clip_images` deletes only files absent from this
// set.
constexpr std::string_view kSelectStoredImagePaths = "SELECT image_rel_path FROM files WHERE image_rel_path IS NOT NULL";
// A capture writes its file before its row and recognises the text in between; a minute covers
// that gap, so a capture running meanwhile, in this process or another, keeps its file.
constexpr auto kOrphanImageAge = std::chrono::minutes(1);
// The sweep touches only names with this prefix and the suffix below. Other files in the month
// folders are left alone.
constexpr std::string_view kClipFilePrefix = "clip-";
constexpr std::string_view kClipFileSuffix = ".png";

// Returns nothing for a path whose row is not an image clip, so text clips never resolve to a
// file.
constexpr std::string_view kSelectImageRelPath =
    "SELECT image_rel_path FROM files WHERE path = ?1 AND COALESCE(clip_type, '') = 'image'";

// Takes the line by value so the newline can be appended, then writes it to standard error with a
// single call.
void write_log_line(std::string line) {
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
}

OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Writes `v` as eight little-endian bytes. For example, a width of 1920 (0x780) becomes 80 07 00
// 00 00 00 00 00.
void append_u64_le(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Reads the whole file. Reaching the end sets only eof and fail, so only `bad()` after the read
// counts as a read error.
Result<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errno_text(errno));
  return bytes;
}

// Deleter for the `unique_ptr` below, so the file is closed on every early return.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Creates the file exclusively: a file already at that name belongs to another clip, and the
// capture may delete only what it wrote itself. A partly written file is removed. The file is
// made the owner's alone before the first byte goes in.
Status<> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Mode "wbx" creates the file exclusively: opening fails if anything already exists at the path,
  // so no other clip's file is overwritten.
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wbx"));
  if (!file) return fail(errno_text(errno));
  std::error_code ec;
  support::restrict_to_owner(path, ec);
  if (ec) {
    // The file is closed before it is removed.
    file.reset();
    fs::remove(path, ec);
    return fail(ec.message());
  }
  // `errno` is saved straight after the write and again after the close, because any later call
  // may overwrite it.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  const int write_error = errno;
  const bool closed = std::fclose(file.release()) == 0;
  const int close_error = errno;
  if (written && closed) return support::ok();
  fs::remove(path, ec);
  // A failed write is reported in preference to a failed close. Either way the partial file is
  // removed first.
  return fail(errno_text(written ? close_error : write_error));
}


// Deletes any index already held for `id`, then inserts each chunk with its position, then the
// whole text. Deleting first keeps stale chunks from surviving under a reused id. The first
// failure stops the sequence and is returned.
Status<> index_ocr_text(sqlite::Database& db, std::int64_t id, const std::string& path, const std::string& text) {
  StatementCache cache(db);
  if (auto cleared = delete_file_index(cache, id); !cleared) return cleared;
  const auto chunks = cut_into_chunks(text);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (auto done = insert_chunk(cache, id, i, chunks[i]); !done) return done;
  }
  return insert_file_text(cache, id, path, text);
}

// Expects `transaction` to be open on `db` and commits it itself. Any failure before the commit
// returns early, leaving the rollback to the transaction's owner. The returned entry is built from
// the arguments, not read back from the row.
Result<FileEntry> insert_row_in_transaction(sqlite::Database& db, sqlite::Transaction& transaction,
                                            const std::string& path, const std::string& text, std::int64_t seconds,
                                            const std::string& relative_path, std::uint32_t width,
                                            std::uint32_t height, const std::string& hash,
                                            const std::string& ocr_status) {
  auto insert = db.prepare(kInsertImageClip);
  if (!insert) return fail("Could not insert image clip row: " + insert.error());
  insert->bind(1, std::string_view(path))
      .bind(2, std::string_view(text))
      .bind(3, seconds)
      .bind(4, std::string_view(relative_path))
      .bind(5, std::int64_t{width})
      .bind(6, std::int64_t{height})
      .bind(7, std::string_view(hash))
      .bind(8, std::string_view(ocr_status));
  if (auto done = insert->run(); !done) return fail("Could not insert image clip row: " + done.error());
  // Read on the same connection straight after the insert, before the indexing statements run.
  const std::int64_t id = db.last_insert_rowid();
  if (auto indexed = index_ocr_text(db, id, path, text); !indexed) {
    return fail("Could not index image OCR text: " + indexed.error());
  }
  // Scoring reads the recognised text without them too.
  (void)store_clip_features(db, id);
  if (auto committed = transaction.commit(); !committed) {
    return fail("Could not commit image clip row: " + committed.error());
  }

  FileEntry entry = new_file_entry(path, text, seconds);
  entry.clip_type = "image";
  entry.image_width = width;
  entry.image_height = height;
  entry.ocr_status = ocr_status;
  return entry;
}

// A screenshot clip with the same pixels and size exists; a failing query counts as none.
bool is_duplicate(sqlite::Database& db, const std::string& hash) {
  // A matching row that cannot be mapped to an entry also counts as no duplicate.
  auto stmt = db.prepare("SELECT " + file_entry_columns("f") + std::string(kSelectDuplicateTail));
  if (!stmt) return false;
  stmt->bind(1, std::string_view(hash));
  if (stmt->step() != sqlite::Step::row) return false;
  return map_file_entry_row(*stmt).ok();
}

// The context takes the parameters from ?2 on.
static_assert(kClipContextFieldCount == 6);
// Parameter ?1 is the clip's path; `bind_clip_context` fills the six context fields from ?2 to ?7,
// as the assertion above requires.
std::string update_context_sql() {
  return "UPDATE files SET (" + clip_context_columns() + ") = (?2, ?3, ?4, ?5, ?6, ?7) WHERE path = ?1";
}

// A prepare or run failure leaves the row without its context. The capture still reports success.
void store_context(sqlite::Database& db, const std::string& path, const CapturedClipContext& context) {
  auto stmt = db.prepare(update_context_sql());
  if (!stmt) return;
  stmt->bind(1, std::string_view(path));
  bind_clip_context(*stmt, 2, context);
  (void)stmt->run();
}

// Single use: `finish` and `error` move `result_` out, so `run` is meant to be called once per
// object.
class Capture {
 public:
  explicit Capture(platform::Platform& platform) : platform_(platform) {}

  Result<ImageClipResult> run() {
    // Read first, before the image, so the source app and window are those at the moment of the
    // press.
    const CapturedClipContext context = capture_clip_context(platform_.clipboard, platform_.windows);
    // A second press on the same copy: while its clip is stored, the answer is known without
    // decoding a large image once more.
    LastCapturedImage& last = last_captured_image();
    const std::uint32_t sequence = platform_.clipboard.sequence_number();
    std::optional<sqlite::Database> db;
    // A repeated sequence number only means the clipboard has not changed. The clip may have been
    // deleted since, hence the duplicate query on the remembered hash.
    if (sequence != 0 && sequence == last.sequence) {
      auto opened = open_library();
      if (!opened) return fail(opened.error());
      db.emplace(std::move(*opened));
      if (is_duplicate(*db, last.hash)) return finish("duplicate");
    }

    auto image = platform_.clipboard.read_image();
    if (!image) return finish("no_image");
    // The layer's sizes are 32-bit, so their product cannot overflow and neither side can reach 2^32.
    const std::uint32_t width = image->width;
    const std::uint32_t height = image->height;
    // The buffer must hold exactly four bytes per pixel. For example, 1920 by 1080 needs 8,294,400
    // bytes, and any other length is rejected.
    if (width == 0 || height == 0 || image->pixels.size() != std::uint64_t{width} * height * 4) {
      return error("invalid image buffer", "Clipboard image buffer was invalid.");
    }
    const std::string hash = image_hash(platform_.digests, width, height, image->pixels);
    // Remembered before the duplicate check, so the next press on the same copy can take the
    // shortcut whether or not this one stores a clip.
    last = {sequence, hash};

    // Reuses the connection the shortcut opened, if any, so the library is opened and swept only
    // once per capture.
    if (!db) {
      auto opened = open_library();
      if (!opened) return fail(opened.error());
      db.emplace(std::move(*opened));
    }
    if (is_duplicate(*db, hash)) return finish("duplicate");

    auto png = support::encode_png(width, height, image->pixels);
    if (!png) return error("png encode failed", "Could not encode clipboard image as PNG: " + png.error());
    const std::int64_t seconds = now_unix_seconds(platform_.system);
    // The clip path is the image prefix, the capture second, a dash and the first 16 hex
    // characters of the hash. The file name repeats the same two parts.
    const std::string path =
        std::string(kImageClipPrefix) + std::to_string(seconds) + "-" + hash.substr(0, kHashPrefixLength);
    const std::string relative_path = image_clip_relative_path(seconds, hash);
    const auto file = resolve_clip_image_path(platform_.system, relative_path);
    if (!file) return error("invalid image storage path", "Invalid clipboard image storage path.");
    std::error_code ec;
    support::create_private_folders(file->parent_path(), ec);
    if (ec) return error("image folder create failed", "Could not create clipboard image folder: " + ec.message());
    // Set before the file exists, so any sweep running during the write, recognition or insert
    // skips it. It is released when `run` returns, after the row is committed.
    const InProgressMark in_progress(*file);
    if (auto written = write_new_file(*file, *png); !written) {
      return error("png write failed", "Could not save clipboard image PNG: " + written.error());
    }
    log_image_clip_event(result_.events, "saved_png");

    // Given the decoded full-size pixels; any scaling happens inside.
    const OcrOutcome ocr = screenshot_ocr(platform_.ocr, width, height, image->pixels);
    log_image_clip_event(result_.events, ocr.status == "ok" ? "ocr_ok" : ocr.status == "empty" ? "ocr_empty" : "ocr_failed");
    result_.ocr_status = ocr.status;

    auto entry = insert_image_clip_row(*db, path, ocr.text, seconds, relative_path, width, height, hash, ocr.status);
    if (!entry) {
      // The file was created by this capture (the exclusive create guarantees it), so removing it
      // leaves no PNG without a row.
      fs::remove(*file, ec);
      return error("db insert failed; png removed", entry.error());
    }
    // Written by a separate update after the insert has committed.
    store_context(*db, path, context);
    // The clip is stored whatever this does.
    (void)move_old_recent_rows(*db);
    entry->context = context;
    result_.clip = std::move(*entry);
    return finish("db_insert_ok");
  }

 private:
  // Every opening also sweeps orphaned images, before this capture has written or marked its own
  // file.
  Result<sqlite::Database> open_library() {
    auto db = init_db(platform_.system);
    if (db) sweep_orphan_clip_images(platform_.system, *db);
    return db;
  }

  // Both `finish` and `error` return the result as a success value. `run` returns a failure only
  // when the library cannot be opened.
  ImageClipResult finish(std::string status) {
    log_image_clip_event(result_.events, status);
    result_.status = std::move(status);
    return std::move(result_);
  }

  ImageClipResult error(std::string_view detail, std::string message) {
    log_image_clip_event(result_.events, "error", detail);
    result_.status = "error";
    result_.message = std::move(message);
    return std::move(result_);
  }

  // Held by reference: the platform must outlive the capture.
  platform::Platform& platform_;
  ImageClipResult result_;
};

// Clears the capture flag however the capture ends, an exception included.
struct CaptureFlagReset {
  // The release store pairs with the acquire in `save_image_clip`'s exchange, so the next capture
  // sees everything this one wrote to `last_captured_image`.
  ~CaptureFlagReset() { capture_running.store(false, std::memory_order_release); }
};

}  // namespace

OrderedJson to_json(const ImageClipResult& r) {
  OrderedJson j = OrderedJson::object();
  j["status"] = r.status;
  j["clip"] = r.clip ? to_json(*r.clip) : OrderedJson(nullptr);
  j["ocr_status"] = optional_text(r.ocr_status);
  j["message"] = optional_text(r.message);
  j["events"] = r.events;
  return j;
}

// The step alone is recorded in `events`; the detail goes only to the standard-error line.
void log_image_clip_event(std::vector<std::string>& events, std::string_view step,
                          std::optional<std::string_view> detail) {
  events.emplace_back(step);
  std::string line = std::string(kLogPrefix) + std::string(step);
  if (detail) line += ": " + std::string(*detail);
  write_log_line(std::move(line));
}

// Only the caller that switches the flag from false to true runs a capture. A concurrent call
// returns "busy" at once without waiting.
Result<ImageClipResult> save_image_clip(platform::Platform& platform) {
  bool idle = false;
  if (!capture_running.compare_exchange_strong(idle, true, std::memory_order_acquire, std::memory_order_relaxed)) {
    ImageClipResult busy;
    log_image_clip_event(busy.events, "busy");
    busy.status = "busy";
    return busy;
  }
  // Constructed only after the flag was taken, so a busy call never clears another capture's flag.
  const CaptureFlagReset reset;
  return Capture(platform).run();
}

// Hashes the two sizes as 16 little-endian bytes, followed by the RGBA bytes, so equal pixel bytes
// in different shapes differ. For example, 2 by 8 and 4 by 4 images with the same 64 bytes get
// different hashes.
std::string image_hash(const platform::Digests& digests, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> size;
  append_u64_le(size, width);
  append_u64_le(size, height);
  const std::string_view parts[] = {
      {reinterpret_cast<const char*>(size.data()), size.size()},
      {reinterpret_cast<const char*>(rgba.data()), rgba.size()}};
  return support::lower_hex(digests.sha256(parts));
}

// The month folder comes from the seconds' UTC calendar date, formatted as a four-digit year and
// two-digit month.
std::string image_clip_relative_path(std::int64_t seconds, std::string_view hash) {
  using namespace std::chrono;
  // `floor` rounds negative seconds down to the earlier day rather than toward zero.
  const year_month_day date{floor<days>(sys_seconds{seconds * 1s})};
  char month_folder[16];
  std::snprintf(month_folder, sizeof month_folder, "%04d-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()));
  return std::string(kClipImagesFolder) + "/" + month_folder + "/clip-" + std::to_string(seconds) + "-" +
         std::string(hash.substr(0, kHashPrefixLength)) + ".png";
}

// Scales the longer side to exactly 2600 and the other by the same factor. For example, 5200 by
// 3000 gives factor 0.5 and 2600 by 1500. A side that rounds below 2 becomes 1, so 100000 by 1
// gives 2600 by 1.
PixelSize recognition_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kRecognitionMaxSide && height <= kRecognitionMaxSide) return {width, height};
  const double factor = double(kRecognitionMaxSide) / double(std::max(width, height));
  auto scaled = [factor](std::uint32_t side) {
    const double v = std::clamp(std::round(side * factor), 0.0, 4294967295.0);
    return v < 2 ? 1u : static_cast<std::uint32_t>(v);
  };
  return {scaled(width), scaled(height)};
}

// Fits the image inside 280 by 180 and also scales small images up. For example, 1920 by 1080
// gives ratio 0.1458 and 280 by 158, while 100 by 50 gives ratio 2.8 and 280 by 140. Each side is
// at least 1.
PixelSize thumbnail_size(std::uint32_t width, std::uint32_t height) {
  const double ratio = std::min(kThumbnailMaxWidth / width, kThumbnailMaxHeight / height);
  auto side = [ratio](std::uint32_t s) { return static_cast<std::uint32_t>(std::max(1.0, std::round(s * ratio))); };
  return {side(width), side(height)};
}

OcrOutcome screenshot_ocr(platform::Ocr& ocr, std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> rgba) {
  try {
    const PixelSize size = recognition_size(width, height);
    std::optional<support::RgbaImage> scaled;
    // Resizing is attempted only when the buffer holds the full image. If it fails, recognition
    // falls back to the full-size pixels.
    if (size != PixelSize{width, height} && rgba.size() >= std::uint64_t{width} * height * 4) {
      if (auto resized = support::resize_image(width, height, rgba, size.width, size.height,
                                               support::ResizeFilter::triangle)) {
        scaled = std::move(*resized);
      }
    }
    auto text = scaled ? ocr.recognize(scaled->width, scaled->height, scaled->pixels) : ocr.recognize(width, height, rgba);
    if (!text) {
      write_log_line(std::string(kLogPrefix) + "ocr_failed: " + text.error());
      return {"", "failed"};
    }
    // The text is made valid UTF-8, then trimmed. Text that is only white space is reported as
    // "empty", not "ok".
    const std::string valid = support::to_valid_utf8(*text);
    const std::string trimmed(support::trim_white_space(valid));
    if (trimmed.empty()) return {"", "empty"};
    return {trimmed, "ok"};
  } catch (...) {
    write_log_line(std::string(kLogPrefix) + "ocr_failed: OCR panicked");
    return {"", "failed"};
  }
}

// Opens the transaction and hands it on. The callee commits, and every earlier return leaves the
// row uncommitted.
Result<FileEntry> insert_image_clip_row(sqlite::Database& db, const std::string& path, const std::string& text,
                                        std::int64_t seconds, const std::string& relative_path, std::uint32_t width,
                                        std::uint32_t height, const std::string& hash, const std::string& ocr_status) {
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::read);
  if (!transaction) return fail("Could not start image clip transaction: " + transaction.error());
  // A row not committed is rolled back when the transaction goes.
  return insert_row_in_transaction(db, *transaction, path, text, seconds, relative_path, width, height, hash,
                                   ocr_status);
}

// Holds the in-progress lock from reading the references to the last deletion. Any prepare or step
// failure returns before a file is removed.
void sweep_orphan_clip_images(const platform::System& system, sqlite::Database& db) {
  auto& in_progress = capture_files_in_progress();
  const std::lock_guard hold(in_progress.mutex);
  auto stmt = db.prepare(kSelectStoredImagePaths);
  if (!stmt) return;
  std::set<fs::path> referenced;
  for (sqlite::Step step; (step = stmt->step()) != sqlite::Step::done;) {
    // A row not read might reference any file.
    if (step != sqlite::Step::row) return;
    // A NULL or non-text value, or a path the resolver refuses, adds nothing to the set.
    if (auto relative = stmt->text_if_text(0)) {
      if (auto file = resolve_clip_image_path(system, *relative)) referenced.insert(std::move(*file));
    }
  }

  // Only the files the program names, one level below the month folders; links are never followed.
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator month(data_folder_path(system) / kClipImagesFolder, ec), end; !ec && month != end;
       month.increment(ec)) {
    std::error_code month_ec;
    // `symlink_status` is used so that a linked month folder is skipped, not entered.
    if (!fs::is_directory(month->symlink_status(month_ec))) continue;
    std::error_code file_ec;
    for (fs::directory_iterator file(month->path(), file_ec); !file_ec && file != end; file.increment(file_ec)) {
      const std::string name = file->path().filename().string();
      if (!name.starts_with(kClipFilePrefix) || !name.ends_with(kClipFileSuffix)) continue;
      std::error_code entry_ec;
      if (!fs::is_regular_file(file->symlink_status(entry_ec)) || referenced.contains(file->path()) ||
          in_progress.files.contains(file->path())) {
        continue;
      }
      const auto written = file->last_write_time(entry_ec);
      // A file whose time cannot be read is kept, as is one written less than a minute ago.
      if (entry_ec || now - written < kOrphanImageAge) continue;
      // Removed through the folder-relative path rebuilt from the month folder and the file name,
      // not through the absolute path.
      remove_clip_image_file(system, std::string(kClipImagesFolder) + "/" + month->path().filename().string() + "/" + name);
    }
  }
}

// Returns nothing when the row is missing, is not an image, has a non-text path or resolves to no
// allowed path.
std::optional<fs::path> lookup_clip_image_path(const platform::System& system, sqlite::Database& db,
                                               std::string_view clip_path) {
  auto stmt = db.prepare(kSelectImageRelPath);
  if (!stmt) return std::nullopt;
  stmt->bind(1, clip_path);
  if (stmt->step() != sqlite::Step::row) return std::nullopt;
  auto relative = stmt->text_if_text(0);
  if (!relative) return std::nullopt;
  return resolve_clip_image_path(system, *relative);
}

// A missing, unreadable or undecodable image yields an empty optional rather than a failure. Only
// a failure to open the library fails.
Result<std::optional<std::string>> get_clip_image_data_url(const platform::System& system,
                                                           const platform::Digests& digests,
                                                           std::string_view clip_path) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  const auto file = lookup_clip_image_path(system, *db, clip_path);
  if (!file) return std::optional<std::string>();
  auto bytes = read_file_bytes(*file);
  if (!bytes) return std::optional<std::string>();
  // Scaled while it is decoded: a large screenshot never needs its full-size pixels in memory.
  auto thumbnail = support::decode_image_resized(
      *bytes,
      [](support::ImageSize full) {
        const PixelSize size = thumbnail_size(full.width, full.height);
        return support::ImageSize{size.width, size.height};
      },
      support::ResizeFilter::box);
  if (!thumbnail) return std::optional<std::string>();
  auto png = support::encode_png(thumbnail->width, thumbnail->height, thumbnail->pixels);
  if (!png) return std::optional<std::string>();
  return std::optional<std::string>(std::string(kDataUrlPrefix) + digests.base64(*png));
}

// Decodes the stored PNG at full size and writes it to the clipboard. Each stage reports its own
// message on failure.
Status<> copy_clip_image(platform::Platform& platform, std::string_view clip_path) {
  auto db = init_db(platform.system);
  if (!db) return fail(db.error());
  const auto file = lookup_clip_image_path(platform.system, *db, clip_path);
  if (!file) return fail("Image clip not found.");
  auto bytes = read_file_bytes(*file);
  if (!bytes) return fail("Could not read local image file: " + bytes.error());
  auto image = support::decode_image(*bytes);
  if (!image) return fail("Could not decode local image file: " + image.error());
  if (auto written = platform.clipboard.write_image(*image); !written) {
    return fail("Could not copy image to clipboard: " + written.error());
  }
  return support::ok();
}

}  // namespace tallowby::library
