// A facility made by the first call that needs it, on whichever thread, and then kept.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace tallowby::platform::linux_os {

template <class Facility>
class OnFirstUse {
 public:
  using Make = std::function<std::unique_ptr<Facility>()>;
  explicit OnFirstUse(Make make) : make_(std::move(make)) {}

  Facility& get() {
    std::call_once(made_, [this] { facility_ = make_(); });
    return *facility_;
  }

 private:
  Make make_;
  std::once_flag made_;
  std::unique_ptr<Facility> facility_;
};

}  // namespace tallowby::platform::linux_os
