#include "platform/fake/fake_platform.h"

namespace tallowby::platform::fake {

FakePlatform::FakePlatform() : bundle_{app, system, secret_store} {}

}  // namespace tallowby::platform::fake
