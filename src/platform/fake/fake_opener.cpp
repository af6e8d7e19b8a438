/*
 * Records each open request under one mutex and answers a scripted failure or success; hold and
 * release gate the calls with a condition variable so a test can keep an open pending.
 */
#include "platform/fake/fake_opener.h"

namespace tallowby::platform::fake {

void FakeOpener::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<FakeOpener::Call> FakeOpener::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeOpener::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeOpener::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Notified after the lock is dropped; every waiting call rechecks held_ and proceeds.
  released_.notify_all();
}

support::Status<> FakeOpener::open_path(const std::string& file) { return record(Kind::path, file); }
support::Status<> FakeOpener::open_url(const std::string& url) { return record(Kind::url, url); }
support::Status<> FakeOpener::open_folder(const std::string& folder) { return record(Kind::folder, folder); }

support::Status<> FakeOpener::record(Kind kind, const std::string& target) {
  std::unique_lock lock(mutex_);
  // Recorded before waiting, so a test sees the call while it is still held.
  calls_.push_back({kind, target});
  released_.wait(lock, [this] { return !held_; });
  if (failure_) return support::fail(*failure_);
  return support::ok();
}

}  // namespace tallowby::platform::fake
