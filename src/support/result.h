// A value or an error: the return type of operations whose failures are plain values.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tallowby::support {

// Wrapping the error lets a Result constructor tell a failure from a value, even when T and E are
// the same type.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// Without this overload a string literal would decay to Failure<const char*>.
inline Failure<std::string> fail(const char* error) { return {std::string(error)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Takes any Failure whose error converts to E, so fail("...") fits a Result with a string error.
  template <class E2>
  Result(Failure<E2> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // These go through std::get, which throws std::bad_variant_access when the other alternative is
  // held.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// For operations that only succeed or fail.
struct Unit {};

// Status<> holds Unit on success, so a function returning it can end with return ok().
template <class E = std::string>
using Status = Result<Unit, E>;

inline Unit ok() { return {}; }

}  // namespace tallowby::support
