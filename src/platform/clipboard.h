// The system clipboard: its change counter, Unicode text and RGBA images, the names of the
// formats it holds with the "HTML Format" block, its owner window, and a backup of every format.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"
#include "support/image.h"
#include "support/result.h"

namespace tallowby::platform {

// Pixels as 8-bit red, green, blue, alpha, rows top to bottom, no padding between rows.
using RgbaImage = support::RgbaImage;

// What one look at the clipboard shows: the format names in enumeration order, and the bytes of
// the "HTML Format" block when the clipboard holds one (Version, StartHTML, EndHTML,
// StartFragment, EndFragment, SourceURL headers followed by the HTML, byte offsets).
struct ClipboardFormats {
  std::vector<std::string> names;
  std::optional<std::string> html_format;
};

// One format of a backup: its name on this system and its bytes, as the owner gave them. Where
// the system types data apart from its format name (an X owner answers TEXT as UTF8_STRING, say),
// `type` is that type (empty when it is the name) and `item_bits` the size of its items (8, 16 or
// 32), so the format is put back as it was.
struct ClipboardFormatData {
  std::string name;
  std::string bytes;
  std::string type{};
  int item_bits = 8;
};

// Every format the clipboard held when the backup was taken, in enumeration order; none for an
// empty clipboard.
struct ClipboardBackup {
  std::vector<ClipboardFormatData> formats;
};

// A backup holds at most this many formats and this many bytes over all of them.
inline constexpr std::size_t kBackupMaxFormats = 256;
inline constexpr std::size_t kBackupMaxBytes = 64 * 1024 * 1024;

// Failure descriptions of the clipboard layer.
inline constexpr std::string_view kClipboardHeldByAnother =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kClipboardTextNotPlaced =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";
// A read refused because the content is larger than the reader's bound.
inline constexpr std::string_view kClipboardContentTooLarge = "the clipboard content is larger than allowed";

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // A number that changes with every new clipboard content and is the same in every process of
  // the desktop session; 0 when it cannot be known.
  virtual std::uint32_t sequence_number() = 0;

  // The clipboard's Unicode text; fails when the clipboard cannot be opened, holds no text, or
  // its text cannot be converted (text that is not valid in its encoding is no text). Text of more
  // than `max_bytes` (as UTF-8) fails with kClipboardContentTooLarge, without more of it being
  // read than the layer needs to tell.
  virtual support::Result<std::string> read_text(std::size_t max_bytes) = 0;
  support::Result<std::string> read_text() { return read_text(kBackupMaxBytes); }

  // Waits until the sequence number differs from `seen`, at most `timeout`: the new number, or
  // nullopt when nothing changed. A layer that is told of changes answers as soon as one comes;
  // one that is not (no display) answers nullopt after the timeout.
  virtual std::optional<std::uint32_t> wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) = 0;

  // Empties the clipboard and puts `text` on it as Unicode text; the failure is one of the
  // descriptions above or another plain description.
  virtual support::Status<> write_text(std::string_view text) = 0;

  // The clipboard's image as RGBA; fails when there is none or it cannot be decoded.
  virtual support::Result<RgbaImage> read_image() = 0;

  // Empties the clipboard and puts `image` on it in the system's image formats.
  virtual support::Status<> write_image(const RgbaImage& image) = 0;

  // The format names and the HTML block, in one opening of the clipboard; nullopt when the
  // clipboard cannot be opened. An empty clipboard gives an empty list.
  virtual std::optional<ClipboardFormats> read_formats() = 0;

  // The window that owns the current content, if any.
  virtual std::optional<WindowHandle> owner_window() = 0;

  // Every format of the current content, for putting it back later. Fails when any format cannot
  // be read, or past kBackupMaxFormats formats or kBackupMaxBytes bytes in total.
  virtual support::Result<ClipboardBackup> backup() = 0;

  // Empties the clipboard and puts every format of `backup` back; a backup of no formats leaves
  // the clipboard empty.
  virtual support::Status<> restore(const ClipboardBackup& backup) = 0;

  // Makes the content the program put on the clipboard outlive the program, as a flush of the
  // clipboard does elsewhere; fails when that cannot be done. A layer whose content outlives its
  // writer anyway has nothing to do.
  virtual support::Status<> flush() { return support::ok(); }

  // True when the content is one the program itself put on the clipboard before it last ended,
  // still kept by what flush() handed it to: the program's own write, though the program has
  // started again since. A layer whose content outlives its writer by itself cannot tell.
  virtual bool holds_kept_content() { return false; }
  // How many times other programs have read the content the program put on the clipboard (a
  // paste takes it so), counted over every such content; nullopt where the layer cannot tell, as
  // where the system hands the data over without asking the program.
  virtual std::optional<std::uint64_t> own_content_reads() { return std::nullopt; }
};

}  // namespace tallowby::platform
