/*
 * Builds each lazy proxy around the function its OnFirstUse runs on the first get(): that function
 * fetches the module's table, loading the module if no earlier caller has, and asks it for the
 * real facility. Constructing a proxy loads nothing. Captured host, system and windows are
 * references only, so each must outlive its proxy.
 */
#include "platform/linux/lazy/lazy_facilities.h"

#include "platform/linux/lazy/loaded_module.h"
#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {

LazyClipboard::LazyClipboard() : real_([] { return module_table<X11Module>().clipboard(); }) {}

LazyWindows::LazyWindows() : real_([] { return module_table<X11Module>().windows(); }) {}

LazyGlobalShortcuts::LazyGlobalShortcuts(AppHost& host)
    : real_([&host] { return module_table<X11Module>().global_shortcuts(host); }) {}

LazyInput::LazyInput() : real_([] { return module_table<X11Module>().input(); }) {}

LazyOcr::LazyOcr(const System& system) : real_([&system] { return module_table<OcrModule>().ocr(system); }) {}

LazySecretStore::LazySecretStore() : real_([] { return module_table<SecretStoreModule>().secret_store(); }) {}

LazyDocuments::LazyDocuments() : real_([] { return module_table<DocumentsModule>().documents(); }) {}

LazyHttp::LazyHttp() : real_([] { return module_table<HttpModule>().http(); }) {}

LazyDigests::LazyDigests() : real_([] { return module_table<CryptoModule>().digests(); }) {}

LazyAccessibility::LazyAccessibility(Windows& windows)
    : real_([&windows] { return module_table<AccessibilityModule>().accessibility(windows); }) {}

}  // namespace tallowby::platform::linux_os
