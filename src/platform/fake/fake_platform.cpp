#include "platform/fake/fake_platform.h"

namespace tallowby::platform::fake {

FakePlatform::FakePlatform()
    : bundle_{app, system, opener, global_shortcuts, clipboard, windows, shared_memory} {}

}  // namespace tallowby::platform::fake
