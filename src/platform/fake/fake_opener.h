// An opener for tests: records every request and can be told to fail.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace tallowby::platform::fake {

class FakeOpener : public Opener {
 public:
  enum class Kind { path, url, folder };
  struct Call {
    Kind kind;
    std::string target;
    bool operator==(const Call&) const = default;
  };

  // Every later call answers this error (and is still recorded); nullopt succeeds again.
  void set_failure(std::optional<std::string> error);
  std::vector<Call> calls() const;
  // While held, each call is recorded and then waits for the release, as a handler that stays
  // in the foreground keeps the real opener waiting.
  void hold();
  void release();

  support::Status<> open_path(const std::string& file) override;
  support::Status<> open_url(const std::string& url) override;
  support::Status<> open_folder(const std::string& folder) override;

 private:
  support::Status<> record(Kind kind, const std::string& target);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<std::string> failure_;
  bool held_ = false;
  std::condition_variable released_;
};

}  // namespace tallowby::platform::fake
