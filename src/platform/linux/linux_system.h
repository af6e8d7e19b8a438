// System facts from Linux: getenv, gethostname, clock_gettime, getrandom, getpid; madvise for large
// buffers; link for a new name that replaces nothing; prctl for a process that must not be dumped;
// pthreads for thread names and stack sizes; stat for a file's owner.
#pragma once

#include "platform/system.h"

namespace tallowby::platform::linux_os {

class LinuxSystem : public System {
 public:
  std::optional<std::string> env(const std::string& name) const override;
  std::optional<std::string> host_name() const override;
  std::int64_t unix_seconds() const override;
  std::uint64_t tick_ms() const override;
  std::uint64_t monotonic_ns() const override;
  bool random_bytes(std::span<std::byte> out) override;
  unsigned available_parallelism() const override;
  support::Result<std::jthread> start_thread(std::function<void()> body) const override;
  void prefer_large_pages(std::span<std::byte> memory) const override;
  bool keep_memory_private() override;
  std::uint32_t process_id() const override;
  bool link_without_replace(const std::filesystem::path& existing, const std::filesystem::path& target) const override;
  bool owned_by_current_user(const std::filesystem::path& path) const override;
  void name_current_thread(std::string_view name) const override;
  bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body) const override;
};

}  // namespace tallowby::platform::linux_os
