// JSON: strict parsing and compact writing. Records use ordered_json (keys in declared order);
// objects assembled at run time use json, whose keys come out in ascending byte order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tallowby::support {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON value; the whole input must be that value.
Result<Json> parse_json(std::string_view text);

// Compact text without white space. Ill-formed UTF-8 in strings is replaced, never thrown on.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// A short description of a JSON value for error texts: `string "abc"`, `integer -1`, `null`.
std::string describe_json_value(const Json& value);

}  // namespace tallowby::support
