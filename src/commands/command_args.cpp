/*
 * Reads typed arguments out of one JSON object and reports every refusal as an ArgumentError
 * naming both key and command. The constructor checks the nesting depth of every top-level value
 * once, before any reader runs. Each required reader goes through required, which refuses a
 * missing key or one holding the repeat mark, then checks the type and throws through invalid. The
 * optional readers first ask present, so a missing or null key gives nullopt, and otherwise hand
 * over to the required reader of the same type.
 */
#include "commands/command_args.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tallowby {

using support::Json;

namespace {

// Walks the tree with a stack of its own, so measuring cannot overflow what it guards against.
bool nested_deeper_than(const Json& value, std::size_t limit) {
  // The depth paired with each node counts the containers above it.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    // Only containers count as a level. With a limit of 1, [[1]] passes its outer array (0 + 1 =
    // 1) but refuses the inner one (1 + 1 = 2 > 1).
    if (depth + 1 > limit) return true;
    for (const Json& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

support::Result<Json> read_command_arguments(std::string_view text) { return support::parse_json_marking_repeats(text); }

CommandArgs::CommandArgs(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {
  // Anything but an object carries no arguments.
  if (!object_.is_object()) {
    object_ = Json::object();
    return;
  }
  // Each member is measured from its own value, so the enclosing object is not counted. The error
  // names the first deep key in iteration order.
  for (auto it = object_.cbegin(); it != object_.cend(); ++it) {
    if (nested_deeper_than(*it, kMaxArgumentDepth)) {
      throw ArgumentError("invalid args `" + it.key() + "` for command `" + command_ + "`: nested deeper than " +
                          std::to_string(kMaxArgumentDepth) + " levels");
    }
  }
}

const Json* CommandArgs::present(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& CommandArgs::required(std::string_view key) const {
  if (object_.is_object()) {
    auto it = object_.find(key);
    if (it != object_.end()) {
      // A value marked as given twice is refused before any type check, so duplicates are reported
      // as duplicates and not as type errors.
      if (support::is_repeated_key(*it)) {
        throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: duplicate field `" +
                            std::string(key) + "`");
      }
      return *it;
    }
  }
  throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
                      " missing required key " + std::string(key));
}

void CommandArgs::invalid(std::string_view key, const Json& value, std::string_view expected,
                          bool integer_reader) const {
  // An integer refused by an integer reader is out of range; anything else is of the wrong type.
  const bool out_of_range = integer_reader && value.is_number_integer();
  const std::string problem = out_of_range ? "invalid value: " : "invalid type: ";
  throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + problem +
                      support::describe_json_value(value) + ", expected " + std::string(expected));
}

std::string CommandArgs::text(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_string()) invalid(key, v, "a string");
  return v.get<std::string>();
}

double CommandArgs::number(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_number()) invalid(key, v, "f64");
  return v.get<double>();
}

std::uint64_t CommandArgs::count(std::string_view key) const {
  const Json& v = required(key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  invalid(key, v, "u64", true);
}

std::uint32_t CommandArgs::id32(std::string_view key) const {
  const Json& v = required(key);
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  invalid(key, v, "u32", true);
}

std::int64_t CommandArgs::int64(std::string_view key) const {
  const Json& v = required(key);
  // A signed value can only be negative after parsing, but values built in code may be signed and
  // non-negative. An unsigned value above the int64 maximum falls through to invalid.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  invalid(key, v, "i64", true);
}

bool CommandArgs::boolean(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_boolean()) invalid(key, v, "a boolean");
  return v.get<bool>();
}

std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_array()) invalid(key, v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // A bad element is reported under the list's key, with the element's own value described.
    if (!item.is_string()) invalid(key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

const Json& CommandArgs::value(std::string_view key) const { return required(key); }

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return text(key);
}

std::optional<std::uint32_t> CommandArgs::optional_id32(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return id32(key);
}

std::optional<std::int64_t> CommandArgs::optional_int64(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return int64(key);
}

std::optional<std::uint64_t> CommandArgs::optional_count(std::string_view key, std::uint64_t at_least) const {
  const Json* v = present(key);
  if (!v) return std::nullopt;
  // Parsed text keeps non-negative integers unsigned; values built in code may be signed.
  const bool whole = v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0);
  if (whole && v->get<std::uint64_t>() >= at_least) return v->get<std::uint64_t>();
  invalid(key, *v, "an integer of at least " + std::to_string(at_least), true);
}

std::optional<double> CommandArgs::optional_number(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return number(key);
}

// Unlike present, this counts an explicit null as present.
bool CommandArgs::has(std::string_view key) const { return object_.is_object() && object_.contains(key); }

std::optional<std::vector<std::string>> CommandArgs::optional_text_list(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return text_list(key);
}

}  // namespace tallowby
