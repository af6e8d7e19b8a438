// Hands a file, a web address or a folder to the desktop's default program for it.
#pragma once

#include <string>

#include "support/result.h"

namespace tallowby::platform {

// Each call starts the desktop's handler and waits only for its report, never for the opened
// program; the error is the system's text when the handler cannot be started, or the handler's
// own report of a failure (no program for the target, or one that failed to start). A target is
// always passed as one argument, never through a shell, and never in a form the handler could
// read as an option.
class Opener {
 public:
  virtual ~Opener() = default;
  // A file, opened with the program associated with it.
  virtual support::Status<> open_path(const std::string& file) = 0;
  // An absolute URL (scheme first), opened with the default handler for its scheme.
  virtual support::Status<> open_url(const std::string& url) = 0;
  // A folder, shown in the file manager.
  virtual support::Status<> open_folder(const std::string& folder) = 0;
};

}  // namespace tallowby::platform
