// Every fake facility, owned together, with the bundle the core under test is handed.
#pragma once

#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_app_host.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_ocr.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_shared_memory.h"
#include "platform/fake/fake_single_instance.h"
#include "platform/fake/fake_system.h"
#include "platform/fake/fake_windows.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/linux_documents.h"
#include "platform/linux/linux_source_files.h"
#include "platform/linux/openssl_digests.h"
#include "platform/platform.h"

namespace tallowby::platform::fake {

class FakePlatform {
 public:
  FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  Platform& bundle() { return bundle_; }

  FakeAppHost app;
  FakeSystem system;
  FakeOpener opener;
  FakeGlobalShortcuts global_shortcuts;
  FakeClipboard clipboard;
  FakeWindows windows;
  FakeSharedMemory shared_memory;
  FakeOcr ocr;
  FakeSecretStore secret_store;
  FakeAccessibility accessibility;
  FakeInput input;
  FakeSingleInstance single_instance;
  // The real reader: it only parses the files a test writes, and the indexing tests need real text.
  linux_os::LinuxDocuments documents;
  // The real client: the services of the tests listen on this machine.
  linux_os::CurlHttp http;
  // The real digests: the fake service checks a verifier's challenge and an upload's digests with
  // SHA-256 of its own, and stored screenshots are found again by the hash of their pixels.
  linux_os::OpenSslDigests digests;
  // The real reader of folder trees: the indexing tests walk folders they make.
  linux_os::LinuxSourceFiles source_files;

 private:
  Platform bundle_;
};

}  // namespace tallowby::platform::fake
