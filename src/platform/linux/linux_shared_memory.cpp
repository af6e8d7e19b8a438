// Per-user shared sections, files in the private runtime folder mapped shared, with a robust
// process-shared lock.
#include "platform/linux/linux_shared_memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/private_runtime_dir.h"
#include "platform/linux/unique_fd.h"

namespace tallowby::platform::linux_os {

namespace {

constexpr mode_t kOwnerOnly = 0600;
// How long an opener waits for the creator to size and initialise a new object.
constexpr auto kCreatorGrace = std::chrono::milliseconds(500);
constexpr auto kPollStep = std::chrono::milliseconds(2);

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

std::string error_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

enum class Found { mapped, replace, failed };

struct Opened {
  Found found = Found::failed;
  Mapping mapping;
  std::string error;
};

// One try at creating or opening the object at `path`. An object that is not the user's own
// regular file, closed to others and `size` bytes long was not made by the program: `replace`.
Opened try_open_object(const std::string& path, std::size_t size, bool& created) {
  created = false;
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kOwnerOnly));
  if (fd.valid()) {
    created = true;
    // The umask may have narrowed the mode; never widened it.
    if (::fchmod(fd.get(), kOwnerOnly) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return {Found::failed, {}, error_text(path, error)};
    }
  } else if (errno == EEXIST) {
    fd = UniqueFd(::open(path.c_str(), kFlags));
    // A link, or something that cannot be opened for writing, is not the program's object.
    if (!fd.valid()) return {errno == ENOENT ? Found::failed : Found::replace, {}, error_text(path, errno)};
  } else {
    return {Found::failed, {}, error_text(path, errno)};
  }

  // A creator that has not sized it yet shows 0 bytes for a moment.
  const auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
  struct stat st {};
  for (;;) {
    if (::fstat(fd.get(), &st) != 0) return {Found::failed, {}, error_text(path, errno)};
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      return {Found::replace, {}, path + " is not this user's own"};
    }
    if (st.st_size != 0 || created || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  if (static_cast<std::size_t>(st.st_size) != size) return {Found::replace, {}, path + " has another size"};

  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) return {Found::failed, {}, error_text(path, errno)};
  return {Found::mapped, Mapping(address, size), {}};
}

// Creates or opens the object and maps it; one found that the program did not make is removed
// and made anew, once. `created` tells whether this call made it.
support::Result<Mapping> open_object(const std::string& path, std::size_t size, bool& created) {
  const auto mapped = [](Opened& opened) -> support::Result<Mapping> {
    if (opened.found != Found::mapped) return support::fail(std::move(opened.error));
    return std::move(opened.mapping);
  };
  Opened first = try_open_object(path, size, created);
  if (first.found != Found::replace) return mapped(first);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return support::fail(error_text(path, errno));
  Opened again = try_open_object(path, size, created);
  return mapped(again);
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

support::Result<std::string> shared_object_path(std::string_view name) {
  // The session namespace of the name becomes the user's own runtime folder.
  constexpr std::string_view kSessionNamespace = "Local\\";
  if (name.starts_with(kSessionNamespace)) name.remove_prefix(kSessionNamespace.size());
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return support::fail("the section name " + std::string(name) + " cannot name a file");
  }
  auto dir = private_runtime_dir();
  if (!dir) return support::fail(std::move(dir.error()));
  return *dir + "/" + std::string(name);
}

support::Result<std::unique_ptr<SharedSection>> LinuxSharedMemory::open_section(std::string_view section_name,
                                                                                std::string_view lock_name,
                                                                                std::size_t size) {
  if (size == 0) return support::fail("a section has at least one byte");
  auto section_path = shared_object_path(section_name);
  if (!section_path) return support::fail(std::move(section_path.error()));
  auto lock_path = shared_object_path(lock_name);
  if (!lock_path) return support::fail(std::move(lock_path.error()));

  bool created = false;
  auto section = open_object(*section_path, size, created);
  if (!section) return support::fail(std::move(section.error()));
  auto lock = open_object(*lock_path, sizeof(LockBlock), created);
  if (!lock) return support::fail(std::move(lock.error()));
  auto* block = static_cast<LockBlock*>(lock->get());
  if (created) {
    if (!init_robust_mutex(&block->mutex)) {
      ::unlink(lock_path->c_str());
      return support::fail("the section's lock could not be set up");
    }
    block->ready.store(kReady, std::memory_order_release);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
    while (block->ready.load(std::memory_order_acquire) != kReady) {
      if (std::chrono::steady_clock::now() >= deadline) return support::fail(*lock_path + " was never made ready");
      std::this_thread::sleep_for(kPollStep);
    }
  }
  return std::unique_ptr<SharedSection>(std::make_unique<PosixSection>(std::move(*section), std::move(*lock), size));
}

}  // namespace tallowby::platform::linux_os
