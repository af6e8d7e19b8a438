// Failure names apart from the transfer itself, so that naming one needs no curl.
#include "support/http.h"

namespace tallowby::support::http {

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
