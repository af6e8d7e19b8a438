// The one guard at every place where C code calls back into the program (curl's header and body
// callbacks, GLib idles, signals and async replies, WebKit's script messages, expat's handlers):
// an exception must never unwind through the C library's frames, which were built without
// unwind tables and whose state it would leave half-changed.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tallowby::support {

// The description of the exception being handled; call only inside a catch block.
std::string current_exception_text() noexcept;

// Writes "Tallowby: {where} ended by an exception: {what}" to standard error.
void report_escaped_exception(std::string_view where, std::string_view what) noexcept;

// Runs `body`, the work of one callback, and returns its value. An exception escaping it is
// reported with `where` and handed to `on_escape` (as its description), whose value the C caller
// gets instead: the value by which that caller ends the operation as failed. `on_escape` must not
// throw itself.
template <class Body, class OnEscape>
auto guard_c_callback(std::string_view where, Body&& body, OnEscape&& on_escape) noexcept
    -> std::invoke_result_t<Body&> {
  try {
    return body();
  } catch (...) {
    const std::string what = current_exception_text();
    report_escaped_exception(where, what);
    return on_escape(what);
  }
}

// A callback whose C caller expects no value: an escape is only reported (after `on_escape`).
template <class Body>
void guard_c_callback(std::string_view where, Body&& body) noexcept {
  guard_c_callback(where, std::forward<Body>(body), [](const std::string&) {});
}

}  // namespace tallowby::support
