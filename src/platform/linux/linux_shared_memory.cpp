// Per-user POSIX shared sections with a robust process-shared lock.
#include "platform/linux/linux_shared_memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace tallowby::platform::linux_os {

namespace {

constexpr mode_t kOwnerOnly = 0600;
// How long an opener waits for the creator to size and initialise a new object.
constexpr auto kCreatorGrace = std::chrono::milliseconds(500);
constexpr auto kPollStep = std::chrono::milliseconds(2);

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

class Mapping {
 public:
  Mapping() = default;
  Mapping(void* address, std::size_t size) : address_(address), size_(size) {}
  Mapping(Mapping&& other) noexcept : address_(other.address_), size_(other.size_) { other.address_ = nullptr; }
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (address_ != nullptr) ::munmap(address_, size_);
  }
  void* get() const { return address_; }

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

// The lock object: the mutex and a flag its creator sets once the mutex is initialised.
struct LockBlock {
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
};
constexpr std::uint32_t kReady = 0x52454459;  // "REDY"

// Creates or opens the object and maps it, once it is the user's own, private, and `size`
// bytes long. `created` tells whether this call made it.
Mapping open_object(const std::string& name, std::size_t size, bool& created) {
  created = false;
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd >= 0) {
    created = true;
    // The umask may have narrowed the mode; never widened it.
    if (::fchmod(fd, kOwnerOnly) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      ::shm_unlink(name.c_str());
      return {};
    }
  } else if (errno == EEXIST) {
    fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) return {};
  Fd guard(fd);

  // A creator that has not sized it yet shows 0 bytes for a moment.
  const auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
  struct stat st {};
  for (;;) {
    if (::fstat(fd, &st) != 0) return {};
    if (st.st_size != 0 || created || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  // Another user's object under our name, or one others may write, is not ours to trust.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 || static_cast<std::size_t>(st.st_size) != size) return {};

  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return {};
  return Mapping(address, size);
}

bool init_robust_mutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

class PosixSection : public SharedSection {
 public:
  PosixSection(Mapping section, Mapping lock, std::size_t size)
      : section_(std::move(section)), lock_(std::move(lock)), size_(size) {}

  SectionLock lock() override {
    const int rc = pthread_mutex_lock(&block()->mutex);
    if (rc == 0) return SectionLock::acquired;
    if (rc == EOWNERDEAD) {
      // The holder died; the mutex is ours and must be made usable again.
      if (pthread_mutex_consistent(&block()->mutex) != 0) {
        pthread_mutex_unlock(&block()->mutex);
        return SectionLock::failed;
      }
      return SectionLock::abandoned;
    }
    return SectionLock::failed;
  }

  void unlock() override { pthread_mutex_unlock(&block()->mutex); }

  std::span<std::uint8_t> bytes() override { return {static_cast<std::uint8_t*>(section_.get()), size_}; }

 private:
  LockBlock* block() { return static_cast<LockBlock*>(lock_.get()); }

  Mapping section_;
  Mapping lock_;
  std::size_t size_;
};

}  // namespace

std::string user_object_name(std::string_view name) {
  // The session namespace of the name becomes the user's own scope.
  constexpr std::string_view kSessionNamespace = "Local\\";
  if (name.starts_with(kSessionNamespace)) name.remove_prefix(kSessionNamespace.size());
  return "/" + std::string(name) + "-uid" + std::to_string(::geteuid());
}

std::unique_ptr<SharedSection> LinuxSharedMemory::open_section(std::string_view section_name,
                                                               std::string_view lock_name, std::size_t size) {
  if (size == 0) return nullptr;
  bool created = false;
  Mapping section = open_object(user_object_name(section_name), size, created);
  if (section.get() == nullptr) return nullptr;

  const std::string lock_object = user_object_name(lock_name);
  Mapping lock = open_object(lock_object, sizeof(LockBlock), created);
  if (lock.get() == nullptr) return nullptr;
  auto* block = static_cast<LockBlock*>(lock.get());
  if (created) {
    if (!init_robust_mutex(&block->mutex)) {
      ::shm_unlink(lock_object.c_str());
      return nullptr;
    }
    block->ready.store(kReady, std::memory_order_release);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
    while (block->ready.load(std::memory_order_acquire) != kReady) {
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(kPollStep);
    }
  }
  return std::make_unique<PosixSection>(std::move(section), std::move(lock), size);
}

}  // namespace tallowby::platform::linux_os
