// What an HTTP request and its answer are made of, for the platform's HTTP facility: a total time
// limit per request, no redirects, bounded bodies read into wiping buffers, and cancellation from
// another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/crypto.h"
#include "support/result.h"

namespace tallowby::support::http {

enum class Method { get, post, del };

// Why a request or its body failed, in the order a caller reports it.
enum class FailureKind { timeout, connect, builder, request, body, decode, cancelled };

std::string_view failure_category(FailureKind kind);

// CR or LF would end a header line and start one of the sender's choosing; curl stops at NUL.
// Every other byte goes out as it is.
bool is_safe_header_value(std::string_view value);

struct Header {
  std::string name;
  std::string value;
};

struct Response;

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<Header> headers;
  // Sent as "Authorization: Bearer ..." from a buffer that is wiped after use.
  const SecureString* bearer = nullptr;
  // Sent as is for POST; the memory stays the caller's.
  std::string_view body;
  // Called on the sending thread once the answer's head is in (status, length and type set),
  // before any of its body is read.
  std::function<void(const Response&)> on_head = nullptr;
};

// The largest body read for a success (2xx) answer and for any other status.
struct BodyLimits {
  std::size_t success;
  std::size_t other;
  std::size_t for_status(long status) const { return status >= 200 && status <= 299 ? success : other; }
};

enum class BodyOutcome {
  complete,
  declared_too_long,  // the Content-Length passed the limit; nothing was read
  stream_too_long,    // the bytes that arrived passed the limit
  failed,             // the transfer broke off (see body_failure)
};

// An answer whose head arrived. The body is whatever its outcome says.
struct Response {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_type;
  std::size_t limit = 0;
  BodyOutcome outcome = BodyOutcome::complete;
  FailureKind body_failure = FailureKind::body;
  SecureBuffer body;
};

// Stops a running transfer from any thread, also in the middle of a body.
class Canceller {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // For the transfer that runs meanwhile: `wake` stops its wait, from the cancelling thread.
  void attach(std::function<void()> wake);
  void detach();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

}  // namespace tallowby::support::http
