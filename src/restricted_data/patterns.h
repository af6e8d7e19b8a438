// The restricted-data patterns as written, in test order, for whoever needs to check the
// classifier's shortcuts against a plain search of every pattern.
#pragma once

#include <span>
#include <string_view>

#include "restricted_data/classifier.h"

namespace tallowby::restricted_data {

struct RestrictedPattern {
  RestrictedKind kind;
  std::string_view pattern;  // as CompiledPattern takes it; the card pattern's matches are card-checked
};

std::span<const RestrictedPattern> restricted_patterns();

}  // namespace tallowby::restricted_data
