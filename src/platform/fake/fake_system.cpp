/*
 * Answers system queries from values a test sets, guarding maps and optionals with one mutex while
 * the scalar settings are atomics. Ownership is compared by resolved path. Hard links are real but
 * can be switched off, and thread starts can be capped.
 */
#include "platform/fake/fake_system.h"

#include <system_error>

namespace tallowby::platform::fake {

void FakeSystem::set_env(const std::string& name, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
  }
}

void FakeSystem::set_host_name(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  host_name_ = std::move(name);
}

std::optional<std::string> FakeSystem::env(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeSystem::host_name() const {
  std::lock_guard lock(mutex_);
  return host_name_;
}

bool FakeSystem::random_bytes(std::span<std::byte> out) {
  // Checked before the lock; on failure out is left as it was.
  if (random_fails_) return false;
  std::lock_guard lock(mutex_);
  // Deterministic but never all equal, so tests can tell fresh values apart.
  for (auto& b : out) b = static_cast<std::byte>(next_random_++ * 37 + 11);
  return true;
}

bool FakeSystem::link_without_replace(const std::filesystem::path& existing,
                                      const std::filesystem::path& target) const {
  if (!hard_links_) return false;
  std::error_code ec;
  std::filesystem::create_hard_link(existing, target, ec);
  return !ec;
}

// Compared where they lead, as the owner of what a name leads to is what counts.
void FakeSystem::set_owned_by_another_user(std::filesystem::path path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  std::lock_guard lock(mutex_);
  // A path that cannot be resolved is stored as given, and owned_by_current_user falls back the
  // same way, so unresolvable paths still match by their text.
  other_users_files_.insert(ec ? std::move(path) : std::move(resolved));
}

bool FakeSystem::owned_by_current_user(const std::filesystem::path& path) const {
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(path, ec);
  std::lock_guard lock(mutex_);
  return !other_users_files_.contains(ec ? path : resolved);
}

void FakeSystem::name_current_thread(std::string_view name) const {
  std::lock_guard lock(mutex_);
  thread_names_[std::this_thread::get_id()] = std::string(name);
}

std::string FakeSystem::current_thread_name() const {
  std::lock_guard lock(mutex_);
  const auto it = thread_names_.find(std::this_thread::get_id());
  return it == thread_names_.end() ? std::string() : it->second;
}

bool FakeSystem::run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body) const {
  {
    std::lock_guard lock(mutex_);
    last_stack_bytes_ = stack_bytes;
  }
  // The body runs to completion on an ordinary thread before this returns; the stack size is only
  // recorded.
  std::thread(body).join();
  return true;
}

void FakeSystem::limit_thread_starts(std::optional<unsigned> n) {
  std::lock_guard lock(mutex_);
  thread_starts_left_ = n;
}

support::Result<std::jthread> FakeSystem::start_thread(std::function<void()> body) const {
  {
    std::lock_guard lock(mutex_);
    if (thread_starts_left_) {
      // At zero the start fails without running the body; e.g. a limit of 2 lets two starts
      // through and fails the third.
      if (*thread_starts_left_ == 0) return support::fail("Resource temporarily unavailable");
      --*thread_starts_left_;
    }
  }
  return std::jthread(std::move(body));
}

std::optional<std::size_t> FakeSystem::last_stack_bytes() const {
  std::lock_guard lock(mutex_);
  return last_stack_bytes_;
}

}  // namespace tallowby::platform::fake
