// The X11 clipboard (the CLIPBOARD selection) behind the Clipboard interface. All X work runs on
// one thread of its own with its own connection (see x_clipboard_thread.h), so a read or write
// never waits on the toolkit's main loop and the selection is served while it is ours.
#pragma once

#include <memory>
#include <mutex>

#include "platform/clipboard.h"

namespace tallowby::platform::linux_os {

class XClipboardThread;

class LinuxClipboard : public Clipboard {
 public:
  LinuxClipboard();
  ~LinuxClipboard() override;

  // The XFixes owner-change timestamp of CLIPBOARD (the same in every client); for the content
  // found at start its owner's TIMESTAMP, else a value of our own. 0 only without a display.
  std::uint32_t sequence_number() override;
  // The first the owner lists of UTF8_STRING and text/plain;charset=utf-8 (valid UTF-8 only),
  // else STRING (Latin-1), else text/plain when it is valid UTF-8.
  using Clipboard::read_text;
  support::Result<std::string> read_text(std::size_t max_bytes) override;
  // Told by the clipboard thread of every owner change XFixes reports, and of our own writes.
  std::optional<std::uint32_t> wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) override;
  // Offered as UTF8_STRING, text/plain;charset=utf-8 and STRING, large texts by INCR.
  support::Status<> write_text(std::string_view text) override;
  // The first the owner lists of image/png, a JPEG target and a bitmap target.
  support::Result<RgbaImage> read_image() override;
  support::Status<> write_image(const RgbaImage& image) override;
  // The owner's TARGETS as names (bounded: see XClipboardThread::targets); the "HTML Format"
  // block synthesised from text/html (at most kHtmlReadMaxBytes) and the browser's source-URL
  // target.
  std::optional<ClipboardFormats> read_formats() override;
  std::optional<WindowHandle> owner_window() override;
  // Every listed target but those that describe the selection, read within the bounds, each
  // with the type and item size its owner gave.
  support::Result<ClipboardBackup> backup() override;
  support::Status<> restore(const ClipboardBackup& backup) override;
  // The owner is a keeper of ours (it marks its window so); asked once per content.
  bool holds_kept_content() override;
  // The clipboard thread answers every reader of what we own, so it counts them.
  std::optional<std::uint64_t> own_content_reads() override;

 private:
  // Started on first use; nullptr without a display.
  XClipboardThread* thread();

  std::mutex mutex_;
  bool started_ = false;
  std::unique_ptr<XClipboardThread> thread_;
  std::mutex kept_mutex_;
  std::uint32_t kept_sequence_ = 0;  // the content last looked at; 0 for none yet
  bool kept_ = false;
};

}  // namespace tallowby::platform::linux_os
