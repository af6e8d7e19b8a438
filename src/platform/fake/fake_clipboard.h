// A scriptable in-memory clipboard: text, image, formats, HTML block, owner and sequence number
// are set by the test, and each operation can be made to fail.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace tallowby::platform::fake {

class FakeClipboard : public Clipboard {
 public:
  // Scripting. Setting the text or image alone replaces the content as a copy would: the
  // formats become the one format, the HTML block and the image or text go, the sequence moves on.
  void set_text(std::optional<std::string> text);
  void set_image(std::optional<RgbaImage> image);
  void set_format_names(std::vector<std::string> names);
  void set_html_format(std::optional<std::string> block);
  void set_owner_window(std::optional<WindowHandle> window);
  void set_sequence_number(std::uint32_t sequence);
  // A failure description makes the operation fail with it; nullopt lets it succeed again.
  void fail_reads(std::optional<std::string> description);
  void fail_writes(std::optional<std::string> description);
  // The clipboard cannot be opened for a look at its formats.
  void fail_open(bool fails);
  // The window the program's own writes are owned by.
  void set_own_window(std::optional<WindowHandle> window);
  // Formats beside the text, image and HTML block, as another owner may offer: a backup holds
  // them after those three, and a restore puts them back. Replacing the content drops them.
  void set_extra_formats(std::vector<ClipboardFormatData> formats);
  // Runs once, right after the next backup is taken and outside the clipboard's lock: where a
  // test copies something new, or changes the desktop, as a user would in between.
  void after_next_backup(std::function<void()> hook);
  // A failure description makes flush() fail with it; nullopt lets it succeed again.
  void fail_flush(std::optional<std::string> description);
  // The current content is kept from an earlier run of the program; replacing it ends that.
  void set_kept_content(bool kept);
  // Runs once, right after the next text read and outside the clipboard's lock: a copy made
  // while a reader is between the text and the rest of the content.
  void after_next_text_read(std::function<void()> hook);

  // Whether own_content_reads() counts (nullopt otherwise, as a layer that cannot tell).
  void count_own_content_reads(bool counts);
  // Another program reads the clipboard's text, as a target taking a paste does; it counts as a
  // read of the program's own content while the program's last write is still there.
  std::optional<std::string> read_as_other_program();

  // Inspection.
  std::optional<std::string> text() const;
  std::optional<RgbaImage> image() const;
  std::vector<ClipboardFormatData> extra_formats() const;
  int write_count() const;
  // How often the text was read.
  int text_read_count() const;

  std::uint32_t sequence_number() override;
  using Clipboard::read_text;
  support::Result<std::string> read_text(std::size_t max_bytes) override;
  std::optional<std::uint32_t> wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) override;
  support::Status<> write_text(std::string_view text) override;
  support::Result<RgbaImage> read_image() override;
  support::Status<> write_image(const RgbaImage& image) override;
  std::optional<ClipboardFormats> read_formats() override;
  std::optional<WindowHandle> owner_window() override;
  support::Result<ClipboardBackup> backup() override;
  support::Status<> restore(const ClipboardBackup& backup) override;
  support::Status<> flush() override;
  bool holds_kept_content() override;
  std::optional<std::uint64_t> own_content_reads() override;

  static constexpr std::string_view kTextFormat = "CF_UNICODETEXT";
  static constexpr std::string_view kImageFormat = "CF_DIB";
  static constexpr std::string_view kHtmlFormat = "HTML Format";

 private:
  void replace_content_locked();

  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<RgbaImage> image_;
  std::vector<std::string> format_names_;
  std::optional<std::string> html_format_;
  std::optional<WindowHandle> owner_;
  std::optional<WindowHandle> own_window_;
  std::uint32_t sequence_ = 1;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  bool open_fails_ = false;
  int writes_ = 0;
  std::vector<ClipboardFormatData> extra_formats_;
  std::function<void()> after_backup_;
  std::function<void()> after_text_read_;
  int text_reads_ = 0;
  std::condition_variable changed_;
  std::optional<std::string> flush_failure_;
  bool kept_ = false;
  bool counts_reads_ = false;
  bool own_content_ = false;
  std::uint64_t own_reads_ = 0;
};

}  // namespace tallowby::platform::fake
