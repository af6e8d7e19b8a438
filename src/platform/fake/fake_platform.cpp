/*
 * Hands each member facility to the bundle; bundle_ is declared after them all, so they are
 * constructed first.
 */
#include "platform/fake/fake_platform.h"

namespace tallowby::platform::fake {

FakePlatform::FakePlatform()
    : bundle_{app,          system,        opener, global_shortcuts, clipboard, windows, shared_memory, ocr,
              secret_store, accessibility, input,  single_instance,  documents, http,    digests,
              source_files} {}

}  // namespace tallowby::platform::fake
