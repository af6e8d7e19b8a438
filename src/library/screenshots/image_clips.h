// Screenshot clips: the clipboard image stored as a PNG file in the data folder, its text
// recognised and indexed like a document, thumbnails of stored screenshots, and putting a
// stored screenshot back on the clipboard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/store.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"

namespace tallowby::library {

struct ImageClipResult {
  std::string status;
  std::optional<FileEntry> clip;
  std::optional<std::string> ocr_status;
  std::optional<std::string> message;
  std::vector<std::string> events;
};

support::OrderedJson to_json(const ImageClipResult& result);

// One capture of the clipboard image; a second capture while one runs answers "busy" at once.
// Fails only when the database cannot be opened.
support::Result<ImageClipResult> save_image_clip(platform::Platform& platform);

// Appends the step to `events` and writes it, with the detail, as one line to standard error.
void log_image_clip_event(std::vector<std::string>& events, std::string_view step,
                          std::optional<std::string_view> detail = std::nullopt);

// SHA-256 of the width and height (unsigned 64-bit little-endian) and the RGBA bytes, in hex.
std::string image_hash(const platform::Digests& digests, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba);

// "clipboard-images/YYYY-MM/clip-{seconds}-{hash16}.png", the month of the UTC date.
std::string image_clip_relative_path(std::int64_t seconds, std::string_view hash);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size recognition works at: larger screenshots are scaled to 2600 pixels on the longer side.
PixelSize recognition_size(std::uint32_t width, std::uint32_t height);
// The largest size of the same shape that fits 280 x 180 (small images are scaled up).
PixelSize thumbnail_size(std::uint32_t width, std::uint32_t height);

struct OcrOutcome {
  std::string text;    // trimmed
  std::string status;  // "ok", "empty" or "failed"
};

OcrOutcome screenshot_ocr(platform::Ocr& ocr, std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> rgba);

// The row, its chunks and its full-text rows in one transaction; the new clip without context.
support::Result<FileEntry> insert_image_clip_row(sqlite::Database& db, const std::string& path,
                                                 const std::string& text, std::int64_t seconds,
                                                 const std::string& relative_path, std::uint32_t width,
                                                 std::uint32_t height, const std::string& hash,
                                                 const std::string& ocr_status);

// Removes the screenshot files in the data folder that no row references and that were last
// written more than a minute ago: what a kill or an abort between a capture's file write and its
// row, or between a deletion's commit and its file removal, left behind. The file of a capture
// still running in this process stays, however long its recognition takes. Nothing is removed
// when the references cannot all be read. Run when the library opens for a capture or a deletion.
void sweep_orphan_clip_images(const platform::System& system, sqlite::Database& db);

// The image file of a screenshot clip, when the clip exists and its stored path resolves.
std::optional<std::filesystem::path> lookup_clip_image_path(const platform::System& system, sqlite::Database& db,
                                                            std::string_view clip_path);

// "data:image/png;base64,..." of a thumbnail, or nullopt when anything fails; fails only when
// the database cannot be opened.
support::Result<std::optional<std::string>> get_clip_image_data_url(const platform::System& system,
                                                                    const platform::Digests& digests,
                                                                    std::string_view clip_path);

// Puts the stored screenshot on the clipboard; the failure texts are the command's own.
support::Status<> copy_clip_image(platform::Platform& platform, std::string_view clip_path);

}  // namespace tallowby::library
