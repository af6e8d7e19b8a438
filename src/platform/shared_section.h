// Small named blocks of memory shared by every instance of the program run by the same user,
// each guarded by a named lock that a holder which dies cannot leave locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "support/result.h"

namespace tallowby::platform {

enum class SectionLock {
  acquired,
  abandoned,  // acquired from a holder that ended without releasing; the bytes are as it left them
  failed,     // not acquired; release must not be called
};

class SharedSection {
 public:
  virtual ~SharedSection() = default;

  // Waits without limit for the lock.
  virtual SectionLock lock() = 0;
  virtual void unlock() = 0;

  // The section's bytes; read and written only while the lock is held.
  virtual std::span<std::uint8_t> bytes() = 0;
};

class SharedMemory {
 public:
  virtual ~SharedMemory() = default;

  // Creates the section `section_name` of exactly `size` bytes (zeros when new) with its lock
  // `lock_name`, or opens the existing ones; the reason when either cannot be had. The objects
  // live where only the user can make them; one found there that is not the user's own, or
  // not of its size, was not made by the program and is replaced, so that nobody else can
  // hold the name and keep the program from its section.
  virtual support::Result<std::unique_ptr<SharedSection>> open_section(std::string_view section_name,
                                                                       std::string_view lock_name,
                                                                       std::size_t size) = 0;
};

}  // namespace tallowby::platform
