// The heavy Linux facilities behind proxies of the same interfaces: each loads its module, and
// the libraries behind it, on the first call that needs it.
#pragma once

#include "platform/linux/lazy/on_first_use.h"
#include "platform/platform.h"

namespace tallowby::platform::linux_os {

// Forwards every Clipboard member to the facility the X11 module makes; constructing the proxy
// loads nothing, and whichever member is called first, even sequence_number, opens the module.
class LazyClipboard final : public Clipboard {
 public:
  LazyClipboard();
  std::uint32_t sequence_number() override { return real_.get().sequence_number(); }
  using Clipboard::read_text;
  // The using line above keeps the base class's other read_text overloads visible beside this
  // override, which alone reaches the real clipboard.
  support::Result<std::string> read_text(std::size_t max_bytes) override { return real_.get().read_text(max_bytes); }
  std::optional<std::uint32_t> wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) override {
    return real_.get().wait_for_change(seen, timeout);
  }
  support::Status<> write_text(std::string_view text) override { return real_.get().write_text(text); }
  support::Result<RgbaImage> read_image() override { return real_.get().read_image(); }
  support::Status<> write_image(const RgbaImage& image) override { return real_.get().write_image(image); }
  std::optional<ClipboardFormats> read_formats() override { return real_.get().read_formats(); }
  std::optional<WindowHandle> owner_window() override { return real_.get().owner_window(); }
  support::Result<ClipboardBackup> backup() override { return real_.get().backup(); }
  support::Status<> restore(const ClipboardBackup& backup) override { return real_.get().restore(backup); }
  support::Status<> flush() override { return real_.get().flush(); }
  bool holds_kept_content() override { return real_.get().holds_kept_content(); }

 private:
  // Callers racing on the first use wait in call_once until one make finishes; if making throws,
  // the flag stays unset, so the next call of any member tries the load again.
  OnFirstUse<Clipboard> real_;
};

// Window queries, the const own_process_id included, build the X11 facility on first use.
class LazyWindows final : public Windows {
 public:
  LazyWindows();
  std::optional<WindowHandle> foreground_window() override { return real_.get().foreground_window(); }
  std::optional<std::string> window_title(WindowHandle window) override { return real_.get().window_title(window); }
  std::uint32_t window_process_id(WindowHandle window) override { return real_.get().window_process_id(window); }
  std::optional<std::uint64_t> window_thread_id(WindowHandle window) override {
    return real_.get().window_thread_id(window);
  }
  std::optional<std::string> process_image_name(std::uint32_t process_id) override {
    return real_.get().process_image_name(process_id);
  }
  std::vector<WindowHandle> top_level_windows() override { return real_.get().top_level_windows(); }
  bool is_window_visible(WindowHandle window) override { return real_.get().is_window_visible(window); }
  // A const member still goes through get(), which may build the facility; that is why real_ is
  // mutable.
  std::uint32_t own_process_id() const override { return real_.get().own_process_id(); }

 private:
  mutable OnFirstUse<Windows> real_;
};

// set_handler also goes through get(), so installing a handler alone loads the X11 module and
// makes the real shortcuts facility.
class LazyGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit LazyGlobalShortcuts(AppHost& host);
  void set_handler(Handler handler) override { real_.get().set_handler(std::move(handler)); }
  support::Status<> register_hotkey(const Hotkey& hotkey) override { return real_.get().register_hotkey(hotkey); }
  support::Status<> unregister_all() override { return real_.get().unregister_all(); }

 private:
  OnFirstUse<GlobalShortcuts> real_;
};

// send_ctrl_v returns whatever the real input facility returns; the first call pays for the module
// load.
class LazyInput final : public Input {
 public:
  LazyInput();
  std::uint32_t send_ctrl_v() override { return real_.get().send_ctrl_v(); }

 private:
  OnFirstUse<Input> real_;
};

// The System given to the constructor is captured by reference for the later make, so it must
// outlive this proxy; LazyLinuxPlatform declares system_ before ocr_ for that order.
class LazyOcr final : public Ocr {
 public:
  explicit LazyOcr(const System& system);
  support::Result<std::string> recognize(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgba) override {
    return real_.get().recognize(width, height, rgba);
  }

 private:
  OnFirstUse<Ocr> real_;
};

// Reads, writes and removals all reach the secret-service module's facility, built by the first of
// them; its SecretStoreError results come back unchanged.
class LazySecretStore final : public SecretStore {
 public:
  LazySecretStore();
  support::Result<std::optional<support::SecureString>, SecretStoreError> read() override {
    return real_.get().read();
  }
  support::Status<SecretStoreError> write(std::string_view secret) override { return real_.get().write(secret); }
  support::Status<SecretStoreError> remove() override { return real_.get().remove(); }

 private:
  OnFirstUse<SecretStore> real_;
};

// Holds windows by reference until the first call hands it to the accessibility module;
// own_process_id is const, hence the mutable real_.
class LazyAccessibility final : public Accessibility {
 public:
  // `windows` outlives the facility.
  explicit LazyAccessibility(Windows& windows);
  bool connect() override { return real_.get().connect(); }
  AccessResult<ElementRef> focused_element() override { return real_.get().focused_element(); }
  AccessResult<bool> compare_elements(const Element& a, const Element& b) override {
    return real_.get().compare_elements(a, b);
  }
  AccessResult<std::shared_ptr<TreeWalker>> control_view_walker() override {
    return real_.get().control_view_walker();
  }
  AccessResult<std::shared_ptr<TreeWalker>> raw_view_walker() override { return real_.get().raw_view_walker(); }
  std::uint32_t own_process_id() const override { return real_.get().own_process_id(); }

 private:
  mutable OnFirstUse<Accessibility> real_;
};

// Forwards PDF and ZIP requests, with their limits and consumer unchanged, to the documents
// module's facility.
class LazyDocuments final : public Documents {
 public:
  LazyDocuments();
  support::Result<std::string> pdf_text(const ReadableFile& file, const PdfLimits& limits) override {
    return real_.get().pdf_text(file, limits);
  }
  support::Status<> stream_zip_entry(const ReadableFile& archive, std::string_view entry_name,
                                     const EntryLimits& limits,
                                     const std::function<void(std::string_view)>& consume) override {
    return real_.get().stream_zip_entry(archive, entry_name, limits, consume);
  }

 private:
  OnFirstUse<Documents> real_;
};

// Each client() call asks the real facility for a new client the caller then owns; only the first
// call loads the HTTP module.
class LazyHttp final : public Http {
 public:
  LazyHttp();
  support::Result<std::unique_ptr<HttpClient>, support::http::FailureKind> client(
      std::chrono::milliseconds total_timeout) override {
    return real_.get().client(total_timeout);
  }

 private:
  OnFirstUse<Http> real_;
};

// All three members are const in the interface, so real_ is mutable; the using line keeps the
// other sha256 overloads of Digests callable through this proxy.
class LazyDigests final : public Digests {
 public:
  LazyDigests();
  using Digests::sha256;
  Sha256Digest sha256(std::span<const std::string_view> parts) const override { return real_.get().sha256(parts); }
  bool constant_time_equal(std::string_view a, std::string_view b) const override {
    return real_.get().constant_time_equal(a, b);
  }
  std::string base64(std::span<const std::uint8_t> bytes) const override { return real_.get().base64(bytes); }

 private:
  mutable OnFirstUse<Digests> real_;
};

}  // namespace tallowby::platform::linux_os
