/*
 * Reads a whole ZIP entry into memory by appending each piece stream_zip_entry hands over, so the
 * entry's limits also bound the returned string.
 */
#include "platform/documents.h"

namespace tallowby::platform {

support::Result<std::string> Documents::read_zip_entry(const std::filesystem::path& archive_path,
                                                       std::string_view entry_name, const EntryLimits& limits) {
  std::string data;
  auto read = stream_zip_entry(archive_path, entry_name, limits, [&data](std::string_view piece) { data.append(piece); });
  if (!read) return support::fail(read.error());
  return data;
}

}  // namespace tallowby::platform
