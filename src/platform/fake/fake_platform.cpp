#include "platform/fake/fake_platform.h"

namespace tallowby::platform::fake {

FakePlatform::FakePlatform() : bundle_{app, system, opener} {}

}  // namespace tallowby::platform::fake
