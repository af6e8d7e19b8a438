// Reading a folder tree from inside: each folder and file is reached from the open folder above
// it, never by its path again, so a name swapped for a link after it was looked at cannot lead
// the reader out of the tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tallowby::platform {

// A file opened for reading. It stays the file it was opened as, whatever its name is made to
// point at afterwards.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Whole seconds since 1970 of its last change; 0 when unknown or before 1970.
  virtual std::int64_t modified_seconds() const = 0;
  // Its size now; nullopt when it cannot be told.
  virtual std::optional<std::uint64_t> size() const = 0;
  // The next bytes from the start of the file on: how many were read into `into`, 0 at its end.
  virtual support::Result<std::size_t> read(std::span<char> into) = 0;
  // Where the system says the file lies now, every link resolved.
  virtual std::optional<std::filesystem::path> location() const = 0;
  // The system's own handle of the open file, for the platform's document readers.
  virtual std::intptr_t native_handle() const = 0;
};

enum class EntryKind { folder, file, link, other };

struct FolderEntry {
  std::string name;
  // What the name itself is; a link is not looked through.
  EntryKind kind = EntryKind::other;
  // For a file: as `ReadableFile::modified_seconds`.
  std::int64_t modified_seconds = 0;
};

// What tells two open folders apart, however they were reached.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// An open folder of the tree below one root folder.
class SourceFolder {
 public:
  virtual ~SourceFolder() = default;
  // Its entries in the order the file system lists them, "." and ".." left out; nullopt when it
  // cannot be listed. An entry that cannot be looked at is left out.
  virtual std::optional<std::vector<FolderEntry>> entries() = 0;
  // The folder `name` inside this one: a folder, or a link that leads to a folder inside the
  // root. A link that leads out of the root, or to anything else, is refused.
  virtual support::Result<std::unique_ptr<SourceFolder>> folder(std::string_view name) = 0;
  // The regular file `name` of this folder; a link, even to a file, is refused, as is anything
  // that is not a regular file (a pipe or a device would never end).
  virtual support::Result<std::unique_ptr<ReadableFile>> file(std::string_view name) = 0;
  virtual FolderIdentity identity() const = 0;
};

class SourceFiles {
 public:
  virtual ~SourceFiles() = default;
  // The folder at `path` as the root of a tree: links in the path itself are the user's own and
  // are followed; everything reached from it stays inside it.
  virtual support::Result<std::unique_ptr<SourceFolder>> open_root(const std::filesystem::path& path) = 0;
  // A single file by its path, the last name not a link, for readers handed a path of their own.
  virtual support::Result<std::unique_ptr<ReadableFile>> open_file(const std::filesystem::path& path) = 0;
};

}  // namespace tallowby::platform
