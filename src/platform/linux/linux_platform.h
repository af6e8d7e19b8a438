// The real Linux facilities, owned together, and the bundle the core is handed.
#pragma once

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/linux_clipboard.h"
#include "platform/linux/linux_documents.h"
#include "platform/linux/linux_global_shortcuts.h"
#include "platform/linux/linux_ocr.h"
#include "platform/linux/linux_opener.h"
#include "platform/linux/linux_secret_store.h"
#include "platform/linux/linux_shared_memory.h"
#include "platform/linux/linux_single_instance.h"
#include "platform/linux/linux_source_files.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/linux_windows.h"
#include "platform/linux/openssl_digests.h"
#include "platform/linux/xtest_input.h"
#include "platform/platform.h"

namespace tallowby::platform::linux_os {

// Owns every Linux facility as a member; bundle_ refers to them, so the platform must outlive any
// use of bundle().
class LinuxPlatform {
 public:
  explicit LinuxPlatform(AppHost& host);
  // Copying is deleted because a copied bundle would still refer to the original's members.
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // The returned reference stays valid only while this platform lives.
  Platform& bundle() { return bundle_; }

 private:
  LinuxSystem system_;
  LinuxOpener opener_;
  LinuxGlobalShortcuts global_shortcuts_;
  LinuxClipboard clipboard_;
  LinuxWindows windows_;
  LinuxSharedMemory shared_memory_;
  // Needs system_ already constructed, which holds because system_ is declared above it.
  LinuxOcr ocr_{system_};
  LinuxSecretStore secret_store_;
  // Made with the platform, before the program starts a thread of its own.
  AtspiAccessibility accessibility_{AtspiAccessibility::BusVariable::settle, windows_};
  XTestInput input_;
  LinuxSingleInstance single_instance_;
  LinuxDocuments documents_;
  CurlHttp http_;
  OpenSslDigests digests_;
  LinuxSourceFiles source_files_;
  // Declared last so every facility it refers to is constructed before it and destroyed after it.
  Platform bundle_;
};

}  // namespace tallowby::platform::linux_os
