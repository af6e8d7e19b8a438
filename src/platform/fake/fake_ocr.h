// Recognition for tests: answers a scripted text or failure and records the sizes it was given.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ocr.h"

namespace tallowby::platform::fake {

class FakeOcr : public Ocr {
 public:
  struct Call {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const Call&) const = default;
  };

  void set_text(std::string text);
  // Every recognition fails with this description.
  void set_failure(std::string description);
  // Every recognition throws, as an engine fault would.
  void set_throws(bool throws);
  // Runs at the start of every recognition, outside the fake's lock (a test can hold it there).
  void set_hook(std::function<void()> hook);

  std::vector<Call> calls() const;

  support::Result<std::string> recognize(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgba) override;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::optional<std::string> failure_;
  bool throws_ = false;
  std::function<void()> hook_;
  std::vector<Call> calls_;
};

}  // namespace tallowby::platform::fake
