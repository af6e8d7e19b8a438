// The X11 clipboard: text, formats, the synthesised HTML block, owner, backup and restore, all
// through the clipboard thread.
#include "platform/linux/linux_clipboard.h"

#include <algorithm>
#include <thread>

#include "platform/linux/html_format_block.h"
#include "platform/linux/x_clipboard_thread.h"
#include "support/image.h"
#include "support/text.h"

namespace tallowby::platform::linux_os {

using support::fail;

namespace {

constexpr std::string_view kUtf8String = "UTF8_STRING";
constexpr std::string_view kPlainUtf8 = "text/plain;charset=utf-8";
constexpr std::string_view kLatin1String = "STRING";
// Plain text with no charset: read as UTF-8 when it is valid UTF-8, after the targets above.
constexpr std::string_view kPlainText = "text/plain";
constexpr std::string_view kHtmlTarget = "text/html";
// Where browsers put the page a copy came from.
constexpr std::string_view kSourceUrlTargets[] = {"text/x-moz-url-priv", "chromium/x-source-url"};
// Image owners offer PNG; some only a JPEG (a photo's own bytes, say) or a bitmap (a whole BMP
// file, or a bare DIB). Each is decoded by its signature, whatever the target says.
constexpr std::string_view kPngTarget = "image/png";
constexpr std::string_view kJpegTargets[] = {"image/jpeg", "image/jpg", "image/pjpeg"};
constexpr std::string_view kBitmapTargets[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp"};
// The HTML of a copy is kept for its fragment, title and source; a page's source address is short.
constexpr std::size_t kHtmlReadMaxBytes = 8 * 1024 * 1024;
constexpr std::size_t kSourceUrlReadMaxBytes = 64 * 1024;
// Targets that describe or act on the selection rather than hold its content.
constexpr std::string_view kMetaTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "DELETE", "SAVE_TARGETS",
                                             "INSERT_SELECTION", "INSERT_PROPERTY"};

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) support::append_utf8(out, c);
  return out;
}

// Characters beyond Latin-1 become '?', as the conventions leave them to the owner.
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = support::next_scalar(text, pos);
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::span<const std::uint8_t> as_bytes(const std::string& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

support::Failure<std::string> no_display() { return fail(std::string(kClipboardHeldByAnother)); }

}  // namespace

LinuxClipboard::LinuxClipboard() = default;
LinuxClipboard::~LinuxClipboard() = default;

XClipboardThread* LinuxClipboard::thread() {
  std::lock_guard lock(mutex_);
  if (!started_) {
    started_ = true;
    thread_ = XClipboardThread::start();
  }
  return thread_.get();
}

std::uint32_t LinuxClipboard::sequence_number() {
  XClipboardThread* t = thread();
  return t ? t->sequence() : 0;
}

std::optional<std::uint64_t> LinuxClipboard::own_content_reads() {
  XClipboardThread* t = thread();
  if (t == nullptr) return std::nullopt;
  return t->served_reads();
}

// Only targets the owner lists are asked for: some owners answer any target with what they hold.
// A text over the bound is refused at the first target that shows it: another encoding of the
// same copy would be as large.
support::Result<std::string> LinuxClipboard::read_text(std::size_t max_bytes) {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  if (!t->owner()) return fail("the clipboard is empty");
  auto names = t->targets();
  if (!names) return fail(names.error());
  const auto too_large = [](const support::Result<SelectionData>& data) {
    return !data && data.error() == kClipboardContentTooLarge;
  };
  for (auto target : {kUtf8String, kPlainUtf8}) {
    if (!contains(*names, target)) continue;
    auto text = t->convert(target, max_bytes);
    if (too_large(text)) return fail(text.error());
    if (!text) continue;
    if (!support::is_valid_utf8(text->bytes)) return fail("the clipboard text is not valid UTF-8");
    return std::move(text->bytes);
  }
  if (contains(*names, kLatin1String)) {
    auto text = t->convert(kLatin1String, max_bytes);
    if (too_large(text)) return fail(text.error());
    if (text) {
      std::string utf8 = latin1_to_utf8(text->bytes);
      if (utf8.size() > max_bytes) return fail(std::string(kClipboardContentTooLarge));
      return utf8;
    }
  }
  if (contains(*names, kPlainText)) {
    auto text = t->convert(kPlainText, max_bytes);
    if (too_large(text)) return fail(text.error());
    if (text && support::is_valid_utf8(text->bytes)) return std::move(text->bytes);
  }
  return fail("the clipboard holds no readable text");
}

std::optional<std::uint32_t> LinuxClipboard::wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) {
  XClipboardThread* t = thread();
  if (t == nullptr) {
    std::this_thread::sleep_for(timeout);
    return std::nullopt;
  }
  return t->wait_for_change(seen, timeout);
}

support::Status<> LinuxClipboard::write_text(std::string_view text) {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  if (!support::is_valid_utf8(text)) return fail(std::string(kClipboardTextNotPlaced));
  std::vector<OfferedTarget> targets = {
      {std::string(kUtf8String), std::string(text)},
      {std::string(kPlainUtf8), std::string(text)},
      {std::string(kLatin1String), utf8_to_latin1(text)},
  };
  return t->own(std::move(targets));
}

support::Result<RgbaImage> LinuxClipboard::read_image() {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  if (!t->owner()) return fail("the clipboard is empty");
  auto names = t->targets();
  if (!names) return fail(names.error());
  if (contains(*names, kPngTarget)) {
    auto png = t->convert(kPngTarget);
    if (!png) return fail(png.error());
    return support::decode_image(as_bytes(png->bytes));
  }
  for (auto target : kJpegTargets) {
    if (!contains(*names, target)) continue;
    auto jpeg = t->convert(target);
    if (!jpeg) return fail(jpeg.error());
    return support::decode_image(as_bytes(jpeg->bytes));
  }
  for (auto target : kBitmapTargets) {
    if (!contains(*names, target)) continue;
    auto bitmap = t->convert(target);
    if (!bitmap) return fail(bitmap.error());
    return support::decode_dib(as_bytes(bitmap->bytes));
  }
  return fail("the clipboard holds no image");
}

support::Status<> LinuxClipboard::write_image(const RgbaImage& image) {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  auto png = support::encode_png(image.width, image.height, image.pixels);
  if (!png) return fail(png.error());
  auto bitmap = support::encode_bmp(image.width, image.height, image.pixels);
  if (!bitmap) return fail(bitmap.error());
  std::vector<OfferedTarget> targets = {
      {std::string(kPngTarget), std::string(png->begin(), png->end())},
      {std::string(kBitmapTargets[0]), std::string(bitmap->begin(), bitmap->end())},
  };
  return t->own(std::move(targets));
}

std::optional<ClipboardFormats> LinuxClipboard::read_formats() {
  XClipboardThread* t = thread();
  if (t == nullptr) return std::nullopt;
  if (!t->owner()) return ClipboardFormats{};
  auto names = t->targets();
  if (!names) return std::nullopt;
  ClipboardFormats out{*names, std::nullopt};
  if (contains(out.names, kHtmlTarget)) {
    if (auto html = t->convert(kHtmlTarget, kHtmlReadMaxBytes)) {
      std::optional<std::string> url;
      for (auto target : kSourceUrlTargets) {
        if (!contains(out.names, target)) continue;
        if (auto data = t->convert(target, kSourceUrlReadMaxBytes))
          url = source_url_of(decode_browser_text(data->bytes));
        if (url) break;
      }
      out.html_format = html_format_block(decode_browser_text(html->bytes), url);
    }
  }
  return out;
}

bool LinuxClipboard::holds_kept_content() {
  XClipboardThread* t = thread();
  if (t == nullptr) return false;
  // The sequence moves with every new owner, so the answer holds until it does.
  const std::uint32_t sequence = t->sequence();
  std::lock_guard lock(kept_mutex_);
  if (sequence == 0 || sequence != kept_sequence_) {
    kept_ = t->owner_is_keeper();
    kept_sequence_ = sequence;
  }
  return kept_;
}

std::optional<WindowHandle> LinuxClipboard::owner_window() {
  XClipboardThread* t = thread();
  return t ? t->owner() : std::nullopt;
}

// Every content target or nothing: one that cannot be read fails the whole backup, and the
// byte budget is spent while reading, so an oversized clipboard is refused before it is held.
support::Result<ClipboardBackup> LinuxClipboard::backup() {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  ClipboardBackup out;
  if (!t->owner()) return out;
  auto names = t->targets();
  if (!names) return fail(names.error());
  std::size_t budget = kBackupMaxBytes;
  for (const auto& name : *names) {
    if (std::find(std::begin(kMetaTargets), std::end(kMetaTargets), name) != std::end(kMetaTargets)) continue;
    if (out.formats.size() == kBackupMaxFormats) return fail("the clipboard holds too many formats");
    auto data = t->convert(name, budget);
    if (!data) return fail("the clipboard format " + name + " could not be read: " + data.error());
    budget -= data->bytes.size();
    // A TEXT target comes back as the encoding its owner chose; it is put back the same way.
    std::string type = data->type == name ? std::string() : std::move(data->type);
    out.formats.push_back({name, std::move(data->bytes), std::move(type), data->item_bits});
  }
  return out;
}

support::Status<> LinuxClipboard::restore(const ClipboardBackup& backup) {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  std::vector<OfferedTarget> targets;
  for (const auto& f : backup.formats) targets.push_back({f.name, f.bytes, f.type, f.item_bits});
  return t->own(std::move(targets));
}

}  // namespace tallowby::platform::linux_os
