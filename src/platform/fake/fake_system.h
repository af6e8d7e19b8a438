// System facts for tests: a settable environment, clocks, random bytes and process id, links
// that can be made unavailable as on a filesystem without hard links; thread names and stack
// sizes recorded.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/system.h"

namespace tallowby::platform::fake {

class FakeSystem : public System {
 public:
  void set_env(const std::string& name, std::optional<std::string> value);
  void set_host_name(std::optional<std::string> name);
  void set_unix_seconds(std::int64_t seconds) { unix_seconds_ = seconds; }
  void set_tick_ms(std::uint64_t tick) { tick_ms_ = tick; }
  void advance_ms(std::uint64_t ms) { tick_ms_ += ms; monotonic_ns_ += ms * 1'000'000; }
  void set_random_fails(bool fails) { random_fails_ = fails; }
  void set_parallelism(unsigned n) { parallelism_ = n; }
  void set_process_id(std::uint32_t id) { process_id_ = id; }
  void set_hard_links(bool available) { hard_links_ = available; }
  // The file at `path` (where it leads) is taken as another user's; every other is the current user's.
  void set_owned_by_another_user(std::filesystem::path path);
  // After `n` more threads have started, every start fails as at a thread limit; nullopt lifts it.
  void limit_thread_starts(std::optional<unsigned> n);

  std::optional<std::string> env(const std::string& name) const override;
  std::optional<std::string> host_name() const override;
  std::int64_t unix_seconds() const override { return unix_seconds_; }
  std::uint64_t tick_ms() const override { return tick_ms_; }
  std::uint64_t monotonic_ns() const override { return monotonic_ns_; }
  bool random_bytes(std::span<std::byte> out) override;
  unsigned available_parallelism() const override { return parallelism_; }
  // Only a hint: memory in tests behaves the same without it.
  void prefer_large_pages(std::span<std::byte>) const override {}
  bool keep_memory_private() override {
    memory_private_ = true;
    return true;
  }
  bool memory_private() const { return memory_private_; }
  std::uint32_t process_id() const override { return process_id_; }
  // A real hard link on the test's own files, unless links are made unavailable.
  bool link_without_replace(const std::filesystem::path& existing, const std::filesystem::path& target) const override;
  bool owned_by_current_user(const std::filesystem::path& path) const override;
  // Records the name against the calling thread; threads run as usual.
  void name_current_thread(std::string_view name) const override;
  // The name the calling thread gave itself, empty when none.
  std::string current_thread_name() const;
  // Runs `body` on a thread of the default stack, keeping the size asked for.
  bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body) const override;
  std::optional<std::size_t> last_stack_bytes() const;
  support::Result<std::jthread> start_thread(std::function<void()> body) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> env_;
  std::set<std::filesystem::path> other_users_files_;
  std::optional<std::string> host_name_ = "test-host";
  std::atomic<std::int64_t> unix_seconds_{1'700'000'000};
  std::atomic<std::uint64_t> tick_ms_{1'000'000};
  std::atomic<std::uint64_t> monotonic_ns_{1'000'000'000};
  std::atomic<bool> random_fails_{false};
  std::atomic<unsigned> parallelism_{4};
  std::atomic<std::uint32_t> process_id_{4100};
  std::atomic<bool> hard_links_{true};
  std::uint8_t next_random_ = 1;
  std::atomic<bool> memory_private_{false};
  mutable std::map<std::thread::id, std::string> thread_names_;
  mutable std::optional<std::size_t> last_stack_bytes_;
  mutable std::optional<unsigned> thread_starts_left_;
};

}  // namespace tallowby::platform::fake
