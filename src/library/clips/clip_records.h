// Every clip of the library, newest first, as the few fields a snapshot of it needs; read without
// any schema step, so that reading never changes the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/system.h"

namespace tallowby::library {

struct ClipRecord {
  std::int64_t id = 0;
  std::string path;
  std::string content;
  std::int64_t mtime = 0;
  std::string clip_type;   // "text" where the row has none
  std::string ocr_status;  // "not_applicable" where the row has none
  bool screenshot = false;  // an image clip, by its type or by its path
};

// Calls `visit` for each clip, newest first. False when the library cannot be read or a row is
// unreadable: a caller that needs every clip never goes on with part of them.
bool visit_clips_newest_first(const platform::System& system, const std::function<void(const ClipRecord&)>& visit);

}  // namespace tallowby::library
