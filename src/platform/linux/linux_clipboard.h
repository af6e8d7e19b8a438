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
  support::Result<std::string> read_text() override;
  // Offered as UTF8_STRING, text/plain;charset=utf-8 and STRING, large texts by INCR.
  support::Status<> write_text(std::string_view text) override;
  support::Result<RgbaImage> read_image() override;
  support::Status<> write_image(const RgbaImage& image) override;
  // The owner's TARGETS as names; the "HTML Format" block synthesised from text/html and the
  // browser's source-URL target.
  std::optional<ClipboardFormats> read_formats() override;
  std::optional<WindowHandle> owner_window() override;
  // Every listed target but those that describe the selection, read within the bounds, each
  // with the type and item size its owner gave.
  support::Result<ClipboardBackup> backup() override;
  support::Status<> restore(const ClipboardBackup& backup) override;
  // The clipboard thread answers every reader of what we own, so it counts them.
  std::optional<std::uint64_t> own_content_reads() override;

 private:
  // Started on first use; nullptr without a display.
  XClipboardThread* thread();

  std::mutex mutex_;
  bool started_ = false;
  std::unique_ptr<XClipboardThread> thread_;
};

}  // namespace tallowby::platform::linux_os
