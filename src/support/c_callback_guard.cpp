/*
 * Gives guard_c_callback the text of an escaped exception and the line it writes to standard
 * error; neither function lets an exception out.
 */
#include "support/c_callback_guard.h"

#include <cstdio>

namespace tallowby::support {

std::string current_exception_text() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    try {
      return e.what();
    } catch (...) {
      // what() itself threw: an empty description instead.
      return {};
    }
  } catch (...) {
    return "an exception of an unknown type";
  }
}

void report_escaped_exception(std::string_view where, std::string_view what) noexcept {
  std::fprintf(stderr, "Tallowby: %.*s ended by an exception: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(what.size()), what.data());
}

}  // namespace tallowby::support
