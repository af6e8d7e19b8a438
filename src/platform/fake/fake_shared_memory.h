// Shared sections in memory: every section opened by name from one FakeSharedMemory shares its
// bytes and lock, as two processes would. Opening and locking can be made to fail, and a lock
// can be left abandoned as by a holder that died.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shared_section.h"

namespace tallowby::platform::fake {

class FakeSharedMemory : public SharedMemory {
 public:
  void fail_open(bool fails);
  void fail_lock(bool fails);
  // The next lock of the section reports that its holder died.
  void abandon_lock(std::string_view section_name);
  // The section's bytes as they stand (empty when it was never opened); for tests to look at
  // or to plant a damaged section.
  std::vector<std::uint8_t> section_bytes(std::string_view section_name) const;
  void set_section_bytes(std::string_view section_name, std::vector<std::uint8_t> bytes);
  int open_count() const;

  support::Result<std::unique_ptr<SharedSection>> open_section(std::string_view section_name,
                                                               std::string_view lock_name, std::size_t size) override;

  struct Block {
    std::mutex lock;
    std::vector<std::uint8_t> bytes;
    bool abandoned = false;
  };

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Block>, std::less<>> blocks_;
  std::shared_ptr<bool> lock_fails_ = std::make_shared<bool>(false);
  bool open_fails_ = false;
  int opens_ = 0;
};

}  // namespace tallowby::platform::fake
