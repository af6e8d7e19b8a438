// libarchive checks each entry's CRC while it inflates, so damaged data is a read failure here.
#include "library/extract/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>

namespace tallowby::library::extract {

using support::fail;
using support::Result;

namespace {

// Deleter that frees the reader on every return path of read_zip_entry.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

constexpr std::size_t kReadBlockBytes = 64 * 1024;

// archive_error_string may return null when no message is set.
std::string archive_error(archive* a) {
  const char* message = archive_error_string(a);
  return message ? message : "unknown archive error";
}

// Appends 64 KiB blocks until archive_read_data returns 0 at the end of the entry. A negative
// count, such as damaged data, fails with the library's message.
Result<std::string> read_current_entry(archive* a) {
  std::string data;
  std::array<char, kReadBlockBytes> block;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block.data(), block.size());
    if (n < 0) return fail(archive_error(a));
    if (n == 0) return data;
    data.append(block.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_zip_entry(const std::filesystem::path& archive_path, std::string_view entry_name) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail("could not create an archive reader");
  archive* a = reader.get();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, archive_path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
    return fail(archive_error(a));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return fail("the archive has no entry " + std::string(entry_name));
    // Headers that come with a warning are still examined; any worse code fails.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(archive_error(a));
    const char* name = archive_entry_pathname(entry);
    // Only the first entry whose name matches exactly is read; entries without a name are passed
    // over.
    if (name != nullptr && entry_name == name) return read_current_entry(a);
    // Skips the unmatched entry's data so the next header can be read.
    archive_read_data_skip(a);
  }
}

}  // namespace tallowby::library::extract
