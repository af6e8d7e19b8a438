#include "platform/fake/fake_system.h"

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

}  // namespace tallowby::platform::fake
