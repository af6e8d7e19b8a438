/*
 * Answers recognition with scripted text or a failure and records each call's size under one
 * mutex; a test hook runs first, outside the lock.
 */
#include "platform/fake/fake_ocr.h"

namespace tallowby::platform::fake {

void FakeOcr::set_text(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  // Setting text clears any scripted failure, so the next recognition answers the text.
  failure_.reset();
}

void FakeOcr::set_failure(std::string description) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(description);
}

void FakeOcr::set_throws(bool throws) {
  std::lock_guard lock(mutex_);
  throws_ = throws;
}

void FakeOcr::set_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FakeOcr::Call> FakeOcr::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

support::Result<std::string> FakeOcr::recognize(std::uint32_t width, std::uint32_t height,
                                                std::span<const std::uint8_t> rgba) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  calls_.push_back({width, height});
  // The call is recorded before this check, so a buffer that is not width×height×4 bytes (2×3
  // needs 24) still appears in calls().
  if (rgba.size() != std::size_t{width} * height * 4) throw std::logic_error("recognize: pixel buffer of the wrong size");
  // A throw takes precedence over a scripted failure.
  if (throws_) throw std::runtime_error("fake recognition fault");
  if (failure_) return support::fail(*failure_);
  return text_;
}

}  // namespace tallowby::platform::fake
