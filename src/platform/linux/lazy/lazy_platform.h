// The Linux facilities for a command-line start: the light ones directly, the heavy ones (X11,
// text recognition, the secret service, accessibility, document text, HTTP, digests) loaded on
// first use.
#pragma once

#include "platform/linux/lazy/lazy_facilities.h"
#include "platform/linux/linux_opener.h"
#include "platform/linux/linux_shared_memory.h"
#include "platform/linux/linux_single_instance.h"
#include "platform/linux/linux_source_files.h"
#include "platform/linux/linux_system.h"
#include "platform/platform.h"

namespace tallowby::platform::linux_os {

class LazyLinuxPlatform {
 public:
  explicit LazyLinuxPlatform(AppHost& host);
  LazyLinuxPlatform(const LazyLinuxPlatform&) = delete;
  LazyLinuxPlatform& operator=(const LazyLinuxPlatform&) = delete;

  Platform& bundle() { return bundle_; }

 private:
  LinuxSystem system_;
  LinuxOpener opener_;
  LazyGlobalShortcuts global_shortcuts_;
  LazyClipboard clipboard_;
  LazyWindows windows_;
  LinuxSharedMemory shared_memory_;
  LazyOcr ocr_{system_};
  LazySecretStore secret_store_;
  LazyAccessibility accessibility_{windows_};
  LazyInput input_;
  LinuxSingleInstance single_instance_;
  LazyDocuments documents_;
  LazyHttp http_;
  LazyDigests digests_;
  LinuxSourceFiles source_files_;
  Platform bundle_;
};

}  // namespace tallowby::platform::linux_os
