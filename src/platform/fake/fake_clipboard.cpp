// The scriptable in-memory clipboard.
#include "platform/fake/fake_clipboard.h"

#include <utility>

namespace tallowby::platform::fake {

using support::fail;

// Caller must hold mutex_. Clears every kind of content together with the kept and own-content
// marks, then moves the sequence on and wakes wait_for_change. owner_ is left alone, so each
// caller sets it afterwards.
void FakeClipboard::replace_content_locked() {
  text_.reset();
  image_.reset();
  format_names_.clear();
  html_format_.reset();
  extra_formats_.clear();
  kept_ = false;
  own_content_ = false;
  ++sequence_;
  changed_.notify_all();
}

void FakeClipboard::count_own_content_reads(bool counts) {
  std::lock_guard lock(mutex_);
  counts_reads_ = counts;
}

std::optional<std::string> FakeClipboard::read_as_other_program() {
  std::lock_guard lock(mutex_);
  // The count grows whenever the last write was the program's own, even while counts_reads_ is
  // off; that flag only decides whether own_content_reads() reports it.
  if (own_content_) ++own_reads_;
  return text_;
}

std::optional<std::uint64_t> FakeClipboard::own_content_reads() {
  std::lock_guard lock(mutex_);
  if (!counts_reads_) return std::nullopt;
  return own_reads_;
}

void FakeClipboard::set_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  replace_content_locked();
  text_ = std::move(text);
  // A nullopt text leaves no formats at all, as an emptied clipboard.
  if (text_) format_names_ = {std::string(kTextFormat)};
}

void FakeClipboard::set_image(std::optional<RgbaImage> image) {
  std::lock_guard lock(mutex_);
  replace_content_locked();
  image_ = std::move(image);
  if (image_) format_names_ = {std::string(kImageFormat)};
}

void FakeClipboard::set_format_names(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  // Does not move the sequence or touch the content, so a test calls it after set_text or
  // set_image to replace the single format those install.
  format_names_ = std::move(names);
}

void FakeClipboard::set_html_format(std::optional<std::string> block) {
  std::lock_guard lock(mutex_);
  html_format_ = std::move(block);
}

void FakeClipboard::set_owner_window(std::optional<WindowHandle> window) {
  std::lock_guard lock(mutex_);
  owner_ = window;
}

void FakeClipboard::set_sequence_number(std::uint32_t sequence) {
  std::lock_guard lock(mutex_);
  sequence_ = sequence;
  // Wakes waiters, which return only if the new number differs from the one they saw.
  changed_.notify_all();
}

void FakeClipboard::after_next_text_read(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_text_read_ = std::move(hook);
}

int FakeClipboard::text_read_count() const {
  std::lock_guard lock(mutex_);
  return text_reads_;
}

std::optional<std::uint32_t> FakeClipboard::wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and returns at once when the sequence already differs
  // from `seen`; nullopt means the timeout passed unchanged.
  if (!changed_.wait_for(lock, timeout, [&] { return sequence_ != seen; })) return std::nullopt;
  return sequence_;
}

void FakeClipboard::fail_reads(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(description);
}

void FakeClipboard::fail_writes(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(description);
}

void FakeClipboard::fail_open(bool fails) {
  std::lock_guard lock(mutex_);
  open_fails_ = fails;
}

void FakeClipboard::set_own_window(std::optional<WindowHandle> window) {
  std::lock_guard lock(mutex_);
  own_window_ = window;
}

void FakeClipboard::set_extra_formats(std::vector<ClipboardFormatData> formats) {
  std::lock_guard lock(mutex_);
  extra_formats_ = std::move(formats);
}

void FakeClipboard::after_next_backup(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_backup_ = std::move(hook);
}

void FakeClipboard::fail_flush(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  flush_failure_ = std::move(description);
}

support::Status<> FakeClipboard::flush() {
  std::lock_guard lock(mutex_);
  if (flush_failure_) return fail(*flush_failure_);
  return support::ok();
}

void FakeClipboard::set_kept_content(bool kept) {
  std::lock_guard lock(mutex_);
  kept_ = kept;
}

bool FakeClipboard::holds_kept_content() {
  std::lock_guard lock(mutex_);
  return kept_;
}

std::vector<ClipboardFormatData> FakeClipboard::extra_formats() const {
  std::lock_guard lock(mutex_);
  return extra_formats_;
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::optional<RgbaImage> FakeClipboard::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

int FakeClipboard::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::uint32_t FakeClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

support::Result<std::string> FakeClipboard::read_text(std::size_t max_bytes) {
  // The default answer covers an empty clipboard; the branches below override it.
  support::Result<std::string> answer = fail(std::string("no text on the clipboard"));
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Counted before any failure check, so failed reads count too.
    ++text_reads_;
    // Taking the hook out under the lock makes it run once. It is called after the lock is
    // released, because the hook may call set_text and the like, and std::mutex is not recursive.
    hook = std::exchange(after_text_read_, nullptr);
    if (read_failure_) {
      answer = fail(*read_failure_);
    } else if (text_ && text_->size() > max_bytes) {
      answer = fail(std::string(kClipboardContentTooLarge));
    } else if (text_) {
      answer = *text_;
    }
  }
  if (hook) hook();
  return answer;
}

support::Status<> FakeClipboard::write_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  // A failed write leaves the content, owner, sequence and write count as they were.
  if (write_failure_) return fail(*write_failure_);
  replace_content_locked();
  text_ = std::string(text);
  format_names_ = {std::string(kTextFormat)};
  // The new content is owned by the program's own window and counts as its own for
  // read_as_other_program.
  owner_ = own_window_;
  own_content_ = true;
  ++writes_;
  return support::ok();
}

support::Result<RgbaImage> FakeClipboard::read_image() {
  std::lock_guard lock(mutex_);
  if (read_failure_) return fail(*read_failure_);
  if (!image_) return fail("no image on the clipboard");
  return *image_;
}

support::Status<> FakeClipboard::write_image(const RgbaImage& image) {
  std::lock_guard lock(mutex_);
  if (write_failure_) return fail(*write_failure_);
  replace_content_locked();
  image_ = image;
  format_names_ = {std::string(kImageFormat)};
  owner_ = own_window_;
  own_content_ = true;
  ++writes_;
  return support::ok();
}

std::optional<ClipboardFormats> FakeClipboard::read_formats() {
  std::lock_guard lock(mutex_);
  // Only fail_open affects this; read failures do not.
  if (open_fails_) return std::nullopt;
  return ClipboardFormats{format_names_, html_format_};
}

std::optional<WindowHandle> FakeClipboard::owner_window() {
  std::lock_guard lock(mutex_);
  return owner_;
}

namespace {

// A backed-up image: width and height as 4 bytes each (little-endian), then the pixels.
std::string encode_image(const RgbaImage& image) {
  std::string out;
  // Example: width 2 gives the bytes 02 00 00 00, and height 1 gives 01 00 00 00.
  for (std::uint32_t v : {image.width, image.height}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  out.append(image.pixels.begin(), image.pixels.end());
  return out;
}

std::optional<RgbaImage> decode_image(const std::string& bytes) {
  if (bytes.size() < 8) return std::nullopt;
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    return v;
  };
  RgbaImage img{word(0), word(4), {}};
  // The product is taken in 64 bits so large dimensions cannot wrap. A 2x1 image needs exactly 8
  // header bytes plus 8 pixel bytes; any other length is rejected.
  if (std::uint64_t(img.width) * img.height * 4 != bytes.size() - 8) return std::nullopt;
  img.pixels.assign(bytes.begin() + 8, bytes.end());
  return img;
}

}  // namespace

// The fake keeps text, image and HTML block as formats of their own names.
support::Result<ClipboardBackup> FakeClipboard::backup() {
  std::function<void()> hook;
  // The lambda scopes the lock, so the hook below runs unlocked. The hook is taken even when the
  // read fails, so it still fires once.
  support::Result<ClipboardBackup> taken = [&]() -> support::Result<ClipboardBackup> {
    std::lock_guard lock(mutex_);
    hook = std::exchange(after_backup_, nullptr);
    if (read_failure_) return fail(*read_failure_);
    ClipboardBackup out;
    if (text_) out.formats.push_back({std::string(kTextFormat), *text_});
    if (html_format_) out.formats.push_back({std::string(kHtmlFormat), *html_format_});
    if (image_) out.formats.push_back({std::string(kImageFormat), encode_image(*image_)});
    // Extra formats follow text, HTML and image in the backup order.
    out.formats.insert(out.formats.end(), extra_formats_.begin(), extra_formats_.end());
    return out;
  }();
  if (hook) hook();
  return taken;
}

support::Status<> FakeClipboard::restore(const ClipboardBackup& backup) {
  std::lock_guard lock(mutex_);
  if (write_failure_) return fail(*write_failure_);
  // One sequence step for the whole restore; format_names_ is rebuilt in the backup's order.
  replace_content_locked();
  for (const auto& f : backup.formats) {
    if (f.name == kTextFormat) {
      text_ = f.bytes;
      format_names_.push_back(f.name);
    } else if (f.name == kHtmlFormat) {
      html_format_ = f.bytes;
      format_names_.push_back(f.name);
    } else if (f.name == kImageFormat) {
      // Image bytes that do not decode are dropped, and their name is left out of the formats.
      if (auto img = decode_image(f.bytes)) {
        image_ = std::move(*img);
        format_names_.push_back(f.name);
      }
    } else {
      extra_formats_.push_back(f);
      format_names_.push_back(f.name);
    }
  }
  // An empty backup leaves the clipboard without an owner. Content is still marked as the
  // program's own and counted as a write.
  owner_ = backup.formats.empty() ? std::nullopt : std::optional<WindowHandle>(own_window_);
  own_content_ = true;
  ++writes_;
  return support::ok();
}

}  // namespace tallowby::platform::fake
