#include "platform/linux/linux_system.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/system_random.h"
#include "support/text.h"

namespace tallowby::platform::linux_os {

std::optional<std::string> LinuxSystem::env(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!support::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> LinuxSystem::host_name() const {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  std::string name(buffer);
  if (name.empty() || !support::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::int64_t LinuxSystem::unix_seconds() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

std::uint64_t LinuxSystem::tick_ms() const {
  // BOOTTIME keeps counting through suspend, like the Windows tick.
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

std::uint64_t LinuxSystem::monotonic_ns() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool LinuxSystem::random_bytes(std::span<std::byte> out) { return fill_from_system_random(out); }

// The affinity mask, not the machine's count: under `taskset -c 0,1` two processors serve, and
// more threads than that only take turns.
unsigned LinuxSystem::available_parallelism() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

support::Result<std::jthread> LinuxSystem::start_thread(std::function<void()> body) const {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    return support::fail(std::generic_category().message(e.code().value()));
  }
}

void LinuxSystem::prefer_large_pages(std::span<std::byte> memory) const {
  // Transparent huge pages are often given only to memory that asks for them; the advice covers
  // the whole huge pages inside the buffer. Where it is refused, small pages serve as before.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(memory.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + memory.size()) & ~(kHugePage - 1);
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

bool LinuxSystem::keep_memory_private() {
  // Not dumpable: no core file, and /proc/PID/mem and ptrace are closed to the user's other processes.
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

std::uint32_t LinuxSystem::process_id() const { return static_cast<std::uint32_t>(::getpid()); }

// link() fails with EEXIST when anything is at `target`, unlike a rename, which would replace it.
bool LinuxSystem::link_without_replace(const std::filesystem::path& existing,
                                       const std::filesystem::path& target) const {
  return ::link(existing.c_str(), target.c_str()) == 0;
}

bool LinuxSystem::owned_by_current_user(const std::filesystem::path& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

namespace {

constexpr std::size_t kMaxThreadNameBytes = 15;

// Owns a thread attribute object from a successful init to its destroy.
struct ThreadAttributes {
  pthread_attr_t value{};
  bool ready = ::pthread_attr_init(&value) == 0;
  ThreadAttributes() = default;
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() {
    if (ready) ::pthread_attr_destroy(&value);
  }
};

void* run_body(void* data) {
  // An exception must not cross the C thread's entry; the body reports its own failures.
  try {
    (*static_cast<const std::function<void()>*>(data))();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

}  // namespace

void LinuxSystem::name_current_thread(std::string_view name) const {
  const std::string kept(name.substr(0, kMaxThreadNameBytes));
  (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

bool LinuxSystem::run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body) const {
  ThreadAttributes attributes;
  if (!attributes.ready || ::pthread_attr_setstacksize(&attributes.value, stack_bytes) != 0) return false;
  pthread_t thread{};
  // The body is only read by the thread, and outlives it: the join below waits for it.
  if (::pthread_create(&thread, &attributes.value, &run_body, const_cast<std::function<void()>*>(&body)) != 0) {
    return false;
  }
  ::pthread_join(thread, nullptr);
  return true;
}

}  // namespace tallowby::platform::linux_os
