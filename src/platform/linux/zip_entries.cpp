// libarchive checks each entry's CRC while it inflates, so damaged data is a read failure here.
#include "platform/linux/linux_documents.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tallowby::platform::linux_os {

using support::fail;
using support::Status;

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

constexpr std::size_t kReadBlockBytes = 64 * 1024;

std::string archive_error(archive* a) {
  const char* message = archive_error_string(a);
  return message ? message : "unknown archive error";
}

// Archive bytes read so far; the reader takes them in blocks, so this runs a block ahead.
std::uint64_t archive_bytes_read(archive* a) {
  const la_int64_t n = archive_filter_bytes(a, -1);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

Status<> stream_current_entry(archive* a, archive_entry* entry, const EntryLimits& limits,
                              const std::function<void(std::string_view)>& consume) {
  // A declared size past the bound need not be read at all; a false one is caught while reading.
  if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes) {
    return fail("the entry expands past the size limit");
  }
  const std::uint64_t start = archive_bytes_read(a);
  std::uint64_t expanded = 0;
  std::array<char, kReadBlockBytes> block;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block.data(), block.size());
    if (n < 0) return fail(archive_error(a));
    if (n == 0) return support::ok();
    expanded += static_cast<std::uint64_t>(n);
    if (expanded > limits.max_bytes) return fail("the entry expands past the size limit");
    const std::uint64_t packed = archive_bytes_read(a) - start;
    if (expanded > limits.ratio_after_bytes && expanded > limits.max_ratio * std::max<std::uint64_t>(packed, 1)) {
      return fail("the entry expands past the ratio limit");
    }
    consume(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace

Status<> LinuxDocuments::stream_zip_entry(const ReadableFile& archive_file, std::string_view entry_name,
                                         const EntryLimits& limits, const std::function<void(std::string_view)>& consume) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail("could not create an archive reader");
  archive* a = reader.get();
  archive_read_support_format_zip(a);
  // The reader goes on from the descriptor's offset, which an earlier reader may have moved.
  const int fd = static_cast<int>(archive_file.native_handle());
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("the archive cannot be read from its start");
  if (archive_read_open_fd(a, fd, kReadBlockBytes) != ARCHIVE_OK) {
    return fail(archive_error(a));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return fail("the archive has no entry " + std::string(entry_name));
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(archive_error(a));
    const char* name = archive_entry_pathname(entry);
    if (name != nullptr && entry_name == name) return stream_current_entry(a, entry, limits, consume);
    archive_read_data_skip(a);
  }
}

}  // namespace tallowby::platform::linux_os
