// Shared sections in memory.
#include "platform/fake/fake_shared_memory.h"


namespace tallowby::platform::fake {

namespace {

// A handle to one named block, shared with every other handle opened on the same name; it also
// shares the store's lock-failure flag and its mutex, so fail_lock and abandon_lock reach handles
// already open.
class FakeSection : public SharedSection {
 public:
  FakeSection(std::shared_ptr<FakeSharedMemory::Block> block, std::shared_ptr<bool> lock_fails, std::mutex& registry)
      : block_(std::move(block)), lock_fails_(std::move(lock_fails)), registry_(registry) {}

  SectionLock lock() override {
    {
      std::lock_guard guard(registry_);
      // The flag is read before the block's lock is taken, so a failed lock leaves the block
      // unlocked and the caller must not call unlock.
      if (*lock_fails_) return SectionLock::failed;
    }
    // Blocks until the handle holding the block unlocks; no store lock is held while waiting.
    block_->lock.lock();
    std::lock_guard guard(registry_);
    if (block_->abandoned) {
      // The abandoned mark is cleared by the first lock that sees it, so only that lock reports
      // it, and it still holds the block.
      block_->abandoned = false;
      return SectionLock::abandoned;
    }
    return SectionLock::acquired;
  }

  void unlock() override { block_->lock.unlock(); }

  std::span<std::uint8_t> bytes() override { return block_->bytes; }

 private:
  std::shared_ptr<FakeSharedMemory::Block> block_;
  std::shared_ptr<bool> lock_fails_;
  std::mutex& registry_;
};

}  // namespace

void FakeSharedMemory::fail_open(bool fails) {
  std::lock_guard guard(mutex_);
  open_fails_ = fails;
}

void FakeSharedMemory::fail_lock(bool fails) {
  std::lock_guard guard(mutex_);
  *lock_fails_ = fails;
}

void FakeSharedMemory::abandon_lock(std::string_view section_name) {
  std::lock_guard guard(mutex_);
  if (auto it = blocks_.find(section_name); it != blocks_.end()) it->second->abandoned = true;
}

std::vector<std::uint8_t> FakeSharedMemory::section_bytes(std::string_view section_name) const {
  std::lock_guard guard(mutex_);
  auto it = blocks_.find(section_name);
  if (it == blocks_.end()) return {};
  std::lock_guard block_guard(it->second->lock);
  return it->second->bytes;
}

void FakeSharedMemory::set_section_bytes(std::string_view section_name, std::vector<std::uint8_t> bytes) {
  std::lock_guard guard(mutex_);
  auto& block = blocks_[std::string(section_name)];
  if (!block) block = std::make_shared<Block>();
  std::lock_guard block_guard(block->lock);
  block->bytes = std::move(bytes);
}

int FakeSharedMemory::open_count() const {
  std::lock_guard guard(mutex_);
  return opens_;
}

support::Result<std::unique_ptr<SharedSection>> FakeSharedMemory::open_section(std::string_view section_name,
                                                                               std::string_view, std::size_t size) {
  std::lock_guard guard(mutex_);
  // Counted before the failure check, so failed opens count too.
  ++opens_;
  if (open_fails_) return support::fail("the test made the section fail to open");
  auto& block = blocks_[std::string(section_name)];
  if (!block) block = std::make_shared<Block>();
  {
    std::lock_guard block_guard(block->lock);
    // A section of another size is not the program's own.
    if (block->bytes.empty()) block->bytes.assign(size, 0);
    if (block->bytes.size() != size) return support::fail("the section has another size");
  }
  return std::unique_ptr<SharedSection>(std::make_unique<FakeSection>(block, lock_fails_, mutex_));
}

}  // namespace tallowby::platform::fake
