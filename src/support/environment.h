// The process's environment variables, read through the platform in the program and scripted in tests.
#pragma once

#include <optional>
#include <string>

namespace tallowby::support {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; nullopt when unset or not valid UTF-8.
  virtual std::optional<std::string> env(const std::string& name) const = 0;
};

}  // namespace tallowby::support
