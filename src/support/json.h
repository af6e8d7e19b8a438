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

// Parses one JSON value; the whole input must be that value. A key given twice keeps its last value.
Result<Json> parse_json(std::string_view text);

// One JSON value read so that a repeated key is never lost silently: a key given twice in one
// object holds the repeat mark (`is_repeated_key`) instead of either value, so that a reader that
// knows the key can refuse it and one that does not can ignore it. Every string of the document
// is wiped when the document ends, since the text may carry secrets.
class StrictJsonDocument {
 public:
  StrictJsonDocument() = default;
  StrictJsonDocument(const StrictJsonDocument&) = delete;
  StrictJsonDocument& operator=(const StrictJsonDocument&) = delete;
  ~StrictJsonDocument();

  // False when `text` is not exactly one JSON value.
  bool read(std::string_view text);
  const Json& root() const { return root_; }

 private:
  Json root_;
};

bool is_repeated_key(const Json& value);

// The same reading of a text that holds no secret, handing the value over (nothing is wiped): a key
// given twice in an object holds the repeat mark. Fails when the text is not exactly one JSON value.
Result<Json> parse_json_marking_repeats(std::string_view text);

// Compact text without white space. Ill-formed UTF-8 in strings is replaced, never thrown on.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// A short description of a JSON value for error texts: `string "abc"`, `integer -1`, `null`.
std::string describe_json_value(const Json& value);

}  // namespace tallowby::support
