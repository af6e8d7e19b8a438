// What each facility module hands out. A module exports one C function, its table's `kEntry`,
// answering its table; the table's functions make the module's facilities or do its work.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/result.h"

namespace tallowby::platform::linux_os {

// The table is filled by position in x11_module.cpp, so the field order (clipboard, windows,
// global shortcuts, input) must match that initializer.
struct X11Module {
  // kFile names the shared object, and kEntry names the exported function that answers this table.
  // As static members they add no fields, so the table holds only its function pointers.
  static constexpr const char* kFile = "tallowby-x11.so";
  static constexpr const char* kEntry = "tallowby_x11_module";
  std::unique_ptr<Clipboard> (*clipboard)();
  std::unique_ptr<Windows> (*windows)();
  std::unique_ptr<GlobalShortcuts> (*global_shortcuts)(AppHost& host);
  std::unique_ptr<Input> (*input)();
};

struct OcrModule {
  static constexpr const char* kFile = "tallowby-ocr.so";
  static constexpr const char* kEntry = "tallowby_ocr_module";
  // The OCR factory is the only one here that is given the System facts.
  std::unique_ptr<Ocr> (*ocr)(const System& system);
};

struct SecretStoreModule {
  static constexpr const char* kFile = "tallowby-secret-store.so";
  static constexpr const char* kEntry = "tallowby_secret_store_module";
  std::unique_ptr<SecretStore> (*secret_store)();
};

struct AccessibilityModule {
  static constexpr const char* kFile = "tallowby-accessibility.so";
  static constexpr const char* kEntry = "tallowby_accessibility_module";
  std::unique_ptr<Accessibility> (*accessibility)(Windows& windows);
};

struct HttpModule {
  static constexpr const char* kFile = "tallowby-http.so";
  static constexpr const char* kEntry = "tallowby_http_module";
  std::unique_ptr<Http> (*http)();
};

struct DocumentsModule {
  static constexpr const char* kFile = "tallowby-documents.so";
  static constexpr const char* kEntry = "tallowby_documents_module";
  std::unique_ptr<Documents> (*documents)();
};

struct CryptoModule {
  static constexpr const char* kFile = "tallowby-crypto.so";
  static constexpr const char* kEntry = "tallowby_crypto_module";
  std::unique_ptr<Digests> (*digests)();
};

}  // namespace tallowby::platform::linux_os

extern "C" {
// extern "C" keeps these symbol names unmangled, so they match the kEntry strings. Each returns
// the address of a static constant table, which stays valid while its module is loaded.
const tallowby::platform::linux_os::X11Module* tallowby_x11_module();
const tallowby::platform::linux_os::OcrModule* tallowby_ocr_module();
const tallowby::platform::linux_os::SecretStoreModule* tallowby_secret_store_module();
const tallowby::platform::linux_os::AccessibilityModule* tallowby_accessibility_module();
const tallowby::platform::linux_os::HttpModule* tallowby_http_module();
const tallowby::platform::linux_os::DocumentsModule* tallowby_documents_module();
const tallowby::platform::linux_os::CryptoModule* tallowby_crypto_module();
}
