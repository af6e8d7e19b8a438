// Failure names, the header rule and cancelling: all of HTTP but the transfer itself.
#include "support/http.h"

namespace tallowby::support::http {

bool is_safe_header_value(std::string_view value) {
  // A view of three characters, so NUL is one of the bytes searched for.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void Canceller::cancel() {
  cancelled_.store(true);
  // The flag is set before the lock, so cancelled() reads true even while another thread holds it.
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

void Canceller::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void Canceller::detach() {
  std::lock_guard lock(mutex_);
  // Under the lock, so once detach returns no cancel is still calling the old wake.
  wake_ = nullptr;
}

std::string_view failure_category(FailureKind kind) {
  switch (kind) {
    case FailureKind::timeout:
      return "timeout";
    case FailureKind::connect:
      return "connect";
    case FailureKind::builder:
      return "builder";
    case FailureKind::body:
      return "body";
    case FailureKind::decode:
      return "decode";
    case FailureKind::request:
    // A cancelled transfer is reported under the "request" category.
    case FailureKind::cancelled:
      break;
  }
  return "request";
}

}  // namespace tallowby::support::http
