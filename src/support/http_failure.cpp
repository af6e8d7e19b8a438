// Failure names and the header rule apart from the transfer itself, so that using them needs no curl.
#include "support/http.h"

namespace tallowby::support::http {

bool is_safe_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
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
    case FailureKind::cancelled:
      break;
  }
  return "request";
}

}  // namespace tallowby::support::http
