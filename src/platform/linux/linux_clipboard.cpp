// The X11 clipboard: text, formats, the synthesised HTML block, owner, backup and restore, all
// through the clipboard thread.
#include "platform/linux/linux_clipboard.h"

#include <algorithm>

#include "platform/linux/html_format_block.h"
#include "platform/linux/x_clipboard_thread.h"
#include "support/text.h"

namespace tallowby::platform::linux_os {

using support::fail;

namespace {

constexpr std::string_view kUtf8String = "UTF8_STRING";
constexpr std::string_view kPlainUtf8 = "text/plain;charset=utf-8";
constexpr std::string_view kLatin1String = "STRING";
constexpr std::string_view kHtmlTarget = "text/html";
// Where browsers put the page a copy came from.
constexpr std::string_view kSourceUrlTargets[] = {"text/x-moz-url-priv", "chromium/x-source-url"};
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

support::Result<std::string> LinuxClipboard::read_text() {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  if (auto text = t->convert(kUtf8String)) return support::to_valid_utf8(*text);
  if (auto text = t->convert(kPlainUtf8)) return support::to_valid_utf8(*text);
  auto text = t->convert(kLatin1String);
  if (!text) return fail(text.error());
  return latin1_to_utf8(*text);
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
  return fail("clipboard images are not supported on this desktop yet");
}

support::Status<> LinuxClipboard::write_image(const RgbaImage&) {
  return fail("clipboard images are not supported on this desktop yet");
}

std::optional<ClipboardFormats> LinuxClipboard::read_formats() {
  XClipboardThread* t = thread();
  if (t == nullptr) return std::nullopt;
  if (!t->owner()) return ClipboardFormats{};
  auto names = t->targets();
  if (!names) return std::nullopt;
  ClipboardFormats out{*names, std::nullopt};
  if (contains(out.names, kHtmlTarget)) {
    if (auto html = t->convert(kHtmlTarget)) {
      std::optional<std::string> url;
      for (auto target : kSourceUrlTargets) {
        if (!contains(out.names, target)) continue;
        if (auto bytes = t->convert(target)) url = source_url_of(decode_browser_text(*bytes));
        if (url) break;
      }
      out.html_format = html_format_block(decode_browser_text(*html), url);
    }
  }
  return out;
}

std::optional<WindowHandle> LinuxClipboard::owner_window() {
  XClipboardThread* t = thread();
  return t ? t->owner() : std::nullopt;
}

support::Result<ClipboardBackup> LinuxClipboard::backup() {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  ClipboardBackup out;
  if (!t->owner()) return out;
  auto names = t->targets();
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    if (std::find(std::begin(kMetaTargets), std::end(kMetaTargets), name) != std::end(kMetaTargets)) continue;
    if (auto bytes = t->convert(name)) out.formats.push_back({name, std::move(*bytes)});
  }
  return out;
}

support::Status<> LinuxClipboard::restore(const ClipboardBackup& backup) {
  XClipboardThread* t = thread();
  if (t == nullptr) return no_display();
  std::vector<OfferedTarget> targets;
  for (const auto& f : backup.formats) targets.push_back({f.name, f.bytes});
  return t->own(std::move(targets));
}

}  // namespace tallowby::platform::linux_os
