#include "platform/linux/linux_source_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/linux/unique_fd.h"

namespace tallowby::platform::linux_os {

namespace fs = std::filesystem;
using support::fail;
using support::Result;

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

std::int64_t seconds_of(const struct stat& st) { return std::max<std::int64_t>(0, st.st_mtim.tv_sec); }

// Where the system says an open descriptor lies now, links resolved: the kernel's own answer for
// the object, so no later change of a name can alter what it describes.
std::optional<fs::path> descriptor_location(int fd) {
  std::error_code ec;
  fs::path location = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || location.empty() || location.native().front() != '/') return std::nullopt;
  return location;
}

bool lies_inside(const fs::path& root, const fs::path& location) {
  return std::mismatch(root.begin(), root.end(), location.begin(), location.end()).first == root.end();
}

// A name of one folder: never a path, never a step up or in place.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

class LinuxReadableFile final : public ReadableFile {
 public:
  explicit LinuxReadableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  std::int64_t modified_seconds() const override {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 ? seconds_of(st) : 0;
  }

  std::optional<std::uint64_t> size() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // At an offset of its own, so a reader that shares the descriptor sees it unmoved.
  Result<std::size_t> read(std::span<char> into) override {
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), into.data(), into.size(), offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text(errno));
      offset_ += n;
      return static_cast<std::size_t>(n);
    }
  }

  std::optional<fs::path> location() const override { return descriptor_location(fd_.get()); }
  std::intptr_t native_handle() const override { return fd_.get(); }

 private:
  UniqueFd fd_;
  off_t offset_ = 0;
};

// Opened without waiting (a pipe's open would block until a writer comes) and kept only when it
// is a regular file; reads then block as usual.
Result<std::unique_ptr<ReadableFile>> open_regular_file(int folder_fd, const char* name) {
  UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno == ELOOP ? std::string("it is a link") : errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno_text(errno));
  return std::unique_ptr<ReadableFile>(std::make_unique<LinuxReadableFile>(std::move(fd)));
}

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class LinuxSourceFolder final : public SourceFolder {
 public:
  // `root` is where the tree's root lies; empty when that cannot be told, and then no link is
  // followed at all.
  LinuxSourceFolder(UniqueFd fd, std::shared_ptr<const fs::path> root) : fd_(std::move(fd)), root_(std::move(root)) {}

  std::optional<std::vector<FolderEntry>> entries() override {
    // The listing takes a descriptor of its own: closing it must leave this folder open.
    const int listing = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
    if (!dir) {
      ::close(listing);
      return std::nullopt;
    }
    ::rewinddir(dir.get());
    std::vector<FolderEntry> out;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd_.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const EntryKind kind = kind_of(st.st_mode);
      out.push_back({std::string(name), kind, kind == EntryKind::file ? seconds_of(st) : 0});
    }
    if (errno != 0 && out.empty()) return std::nullopt;
    return out;
  }

  Result<std::unique_ptr<SourceFolder>> folder(std::string_view name) override {
    if (!is_plain_name(name)) return fail("not a name of this folder");
    const std::string own(name);
    UniqueFd fd(::openat(fd_.get(), own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() && errno != ELOOP && errno != ENOTDIR) return fail(errno_text(errno));
    if (!fd.valid()) {
      // A link: followed by the system in one step, then judged by where the folder it opened
      // lies, which no later swap can change.
      if (!root_ || root_->empty()) return fail("links are not followed here");
      fd = UniqueFd(::openat(fd_.get(), own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid()) return fail(errno_text(errno));
      const auto location = descriptor_location(fd.get());
      if (!location || !lies_inside(*root_, *location)) return fail("the link leads out of the folder tree");
    }
    return std::unique_ptr<SourceFolder>(std::make_unique<LinuxSourceFolder>(std::move(fd), root_));
  }

  Result<std::unique_ptr<ReadableFile>> file(std::string_view name) override {
    if (!is_plain_name(name)) return fail("not a name of this folder");
    return open_regular_file(fd_.get(), std::string(name).c_str());
  }

  FolderIdentity identity() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

 private:
  UniqueFd fd_;
  std::shared_ptr<const fs::path> root_;
};

}  // namespace

Result<std::unique_ptr<SourceFolder>> LinuxSourceFiles::open_root(const fs::path& path) {
  if (path.empty()) return fail("no folder given");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  auto root = std::make_shared<const fs::path>(descriptor_location(fd.get()).value_or(fs::path()));
  return std::unique_ptr<SourceFolder>(std::make_unique<LinuxSourceFolder>(std::move(fd), std::move(root)));
}

Result<std::unique_ptr<ReadableFile>> LinuxSourceFiles::open_file(const fs::path& path) {
  if (path.empty()) return fail("no file given");
  return open_regular_file(AT_FDCWD, path.c_str());
}

}  // namespace tallowby::platform::linux_os
