// Reading a command's page arguments by key, with the argument types of the command table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tallowby {

// Thrown by CommandArgs when an argument is missing or ill-typed; the router answers its text.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Arguments nested deeper are refused before any is read: every copy, comparison or dump of a
// JSON tree recurses, and a page could otherwise overflow the stack with a few hundred kilobytes.
inline constexpr std::size_t kMaxArgumentDepth = 512;

// The one reading of a page's argument text, shared by the program's host and tallowby-invoke so
// that both answer alike: a key given twice holds the repeat mark (support::is_repeated_key), which
// every reader below refuses and a command reading nested values can refuse too. Fails when the
// text is not exactly one JSON value.
support::Result<support::Json> read_command_arguments(std::string_view text);

class CommandArgs {
 public:
  // Takes the request's argument tree over, never a copy of it. Throws ArgumentError naming the
  // first key whose value is nested deeper than kMaxArgumentDepth, whether the command reads it or not.
  CommandArgs(std::string command, support::Json object);

  // Each reader refuses a key given twice, a missing key (but for the optional readers) and a value
  // of another type.
  std::string text(std::string_view key) const;
  double number(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  std::uint32_t id32(std::string_view key) const;
  std::int64_t int64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // The value of a required key, for arguments whose reading belongs to the command body; repeats
  // nested in it still hold the repeat mark.
  const support::Json& value(std::string_view key) const;

  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint32_t> optional_id32(std::string_view key) const;
  std::optional<std::int64_t> optional_int64(std::string_view key) const;
  // An integer of at least `at_least`; nullopt when the key is missing or null.
  std::optional<std::uint64_t> optional_count(std::string_view key, std::uint64_t at_least) const;
  std::optional<double> optional_number(std::string_view key) const;
  // The key is in the object, whatever its value (null too).
  bool has(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  const support::Json& required(std::string_view key) const;
  // nullptr when the key is missing or null.
  const support::Json* present(std::string_view key) const;
  [[noreturn]] void invalid(std::string_view key, const support::Json& value, std::string_view expected,
                            bool integer_reader = false) const;

  std::string command_;
  support::Json object_;
};

}  // namespace tallowby
