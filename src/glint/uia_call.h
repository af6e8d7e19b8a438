// The wrappers every accessibility call of the Glint worker goes through: a failed call is
// recorded as a `uia_error` diagnostic with its stage name and code, and passes through unchanged.
#pragma once

#include <string_view>

#include "platform/accessibility.h"

namespace tallowby::glint {

// Records `uia_error` {operation, hresult} under the thread's label.
void record_uia_error(std::string_view stage, platform::FailureCode code);

template <class T>
platform::AccessResult<T> check_uia_call(std::string_view stage, platform::AccessResult<T> result) {
  if (!result.ok()) record_uia_error(stage, result.error());
  return result;
}

// Asking for a pattern also records `pattern` {operation, supported}, whatever the answer.
void record_pattern(std::string_view operation, bool supported);

template <class T>
platform::AccessResult<T> check_uia_pattern(std::string_view operation, platform::AccessResult<T> result) {
  record_pattern(operation, result.ok());
  if (!result.ok()) record_uia_error(operation, result.error());
  return result;
}

// Whether a failed call says the element has gone from the other application's interface.
inline bool is_element_unavailable(platform::FailureCode code) { return code == platform::kElementNotAvailable; }

}  // namespace tallowby::glint
