#include "platform/fake/fake_platform.h"

namespace tallowby::platform::fake {

FakePlatform::FakePlatform() : bundle_{app, system, ocr} {}

}  // namespace tallowby::platform::fake
