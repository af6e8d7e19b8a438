// Who owns a file: offered beside System by the platforms that can tell. A file that decides what
// the program shows and opens (the library) is taken only from the user it runs as.
#pragma once

#include <filesystem>

namespace tallowby::platform {

class FileOwner {
 public:
  virtual ~FileOwner() = default;
  // True when the file at `path` (where a link leads, when it is one) belongs to the user this
  // process runs as; false when it belongs to another or cannot be looked at.
  virtual bool owned_by_current_user(const std::filesystem::path& path) const = 0;
};

}  // namespace tallowby::platform
