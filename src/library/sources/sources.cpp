// The walk goes depth first in the order the file system lists entries; links to folders are
// followed, but never back into a folder the walk is inside of, and never out of the source: a
// folder someone else can write to must not hand the index files from elsewhere. Each folder and
// file is opened from the folder above it (platform::SourceFiles), so a folder swapped for a link
// while the walk is under way cannot lead it out either.
#include "library/sources/sources.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <system_error>

#include "library/store/chunks.h"
#include "library/store/full_text_index.h"
#include "library/sources/extract/docx.h"
#include "support/hex.h"
#include "support/text.h"

namespace tallowby::library {

namespace fs = std::filesystem;
using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kInsertSource = "INSERT OR IGNORE INTO sources (path) VALUES (?1)";
constexpr std::string_view kSelectSourcesNewestFirst = "SELECT path FROM sources ORDER BY id DESC";
constexpr std::string_view kSelectSources = "SELECT path FROM sources";
constexpr std::string_view kSelectStoredMtime = "SELECT mtime FROM files WHERE path = ?1";
constexpr std::string_view kSelectFileId = "SELECT id FROM files WHERE path = ?1";
constexpr std::string_view kInsertFile = "INSERT OR REPLACE INTO files (path, content, mtime) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSelectIndexedFileHead = "SELECT 1 FROM files WHERE path = ?1 AND NOT ";
constexpr std::size_t kPlainTextReadBlock = 64 * 1024;

std::optional<std::string> path_text(const sqlite::Statement& row) { return row.text_if_text(0); }

std::vector<std::string> read_source_paths(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return {};
  return collect_rows<std::string>(*stmt, path_text);
}

// A file is unchanged when its row holds the same modification time; a failing query means "not stored".
bool is_unchanged(StatementCache& cache, const std::string& path, std::int64_t mtime) {
  auto stmt = cache.get(kSelectStoredMtime);
  if (!stmt) return false;
  (*stmt)->bind(1, std::string_view(path));
  const bool same = (*stmt)->step() == sqlite::Step::row && (*stmt)->int_if_integer(0) == mtime;
  // A statement left on a row would keep its read open across the next commit.
  (*stmt)->reset();
  return same;
}

std::optional<std::int64_t> stored_file_id(StatementCache& cache, const std::string& path) {
  auto stmt = cache.get(kSelectFileId);
  if (!stmt) return std::nullopt;
  (*stmt)->bind(1, std::string_view(path));
  std::optional<std::int64_t> id;
  if ((*stmt)->step() == sqlite::Step::row) id = (*stmt)->int_if_integer(0);
  (*stmt)->reset();
  return id;
}

Status<> run_with_path(StatementCache& cache, std::string_view sql, const std::string& path, const std::string& text,
                       std::optional<std::int64_t> mtime = std::nullopt) {
  auto stmt = cache.get(sql);
  if (!stmt) return fail(stmt.error());
  (*stmt)->bind(1, std::string_view(path)).bind(2, std::string_view(text));
  if (mtime) (*stmt)->bind(3, *mtime);
  return (*stmt)->run();
}

// The file's row, chunks and full-text rows; the caller keeps them all or none.
Status<> store_file_rows(StatementCache& cache, const std::string& path, const std::string& text, std::int64_t mtime) {
  if (auto previous = stored_file_id(cache, path)) {
    if (auto done = delete_file_index(cache, *previous); !done) return done;
  }
  if (auto done = run_with_path(cache, kInsertFile, path, text, mtime); !done) return done;
  const auto file_id = stored_file_id(cache, path);
  if (!file_id) return fail("the file row was not stored");
  const auto chunks = cut_into_chunks(text);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (auto done = insert_chunk(cache, *file_id, i, chunks[i]); !done) return done;
  }
  return insert_file_text(cache, *file_id, path, text);
}

// The files of a run are written in a few transactions instead of one per file: a commit costs
// several syncs to disk. A file that cannot be stored must keep what it had before, so the
// transaction is rolled back and the files stored before it in the batch are written again;
// its unchanged time makes the next run try it again. (A savepoint per file would do the same,
// but the full-text tables write out their pending words at every savepoint, which doubles the
// cost of a run.) A file counts as stored only once the transaction holding it is committed.
class IndexBatch {
 public:
  IndexBatch(StatementCache& cache, const platform::System& system)
      : cache_(cache), db_(cache.db()), system_(system) {}
  ~IndexBatch() { roll_back(); }
  IndexBatch(const IndexBatch&) = delete;
  IndexBatch& operator=(const IndexBatch&) = delete;

  void store(FileEntry entry) {
    if (!transaction_ && !begin()) return;
    if (write(entry)) {
      pending_.push_back(std::move(entry));
      return;
    }
    std::vector<FileEntry> before = std::move(pending_);
    roll_back();
    if (!begin()) return;
    for (const auto& earlier : before) {
      // What failed again now (a full disk) fails them all: none is reported, all are tried again.
      if (!write(earlier)) {
        roll_back();
        return;
      }
    }
    pending_ = std::move(before);
  }

  // Other writers wait for the lock only within their busy timeout: it is handed back once held
  // this long, before the next file is looked at.
  void commit_if_held_long() {
    if (transaction_ && system_.monotonic_ns() - opened_ns_ >= kLongestHoldNs) commit();
  }

  std::vector<FileEntry> finish() {
    commit();
    return std::move(committed_);
  }

 private:
  static constexpr std::uint64_t kLongestHoldNs = 1'000'000'000;

  bool write(const FileEntry& e) { return store_file_rows(cache_, e.path, e.content, e.mtime).ok(); }

  bool begin() {
    auto begun = sqlite::Transaction::begin(db_);
    if (!begun) return false;
    transaction_.emplace(std::move(*begun));
    opened_ns_ = system_.monotonic_ns();
    return true;
  }

  void commit() {
    if (!transaction_) return;
    if (!transaction_->commit()) {
      roll_back();
      return;
    }
    transaction_.reset();
    std::move(pending_.begin(), pending_.end(), std::back_inserter(committed_));
    pending_.clear();
    // The files are stored whatever this does.
    (void)move_old_recent_rows(db_);
  }

  void roll_back() {
    transaction_.reset();
    pending_.clear();
  }

  StatementCache& cache_;
  sqlite::Database& db_;
  const platform::System& system_;
  std::optional<sqlite::Transaction> transaction_;
  std::uint64_t opened_ns_ = 0;
  std::vector<FileEntry> pending_;
  std::vector<FileEntry> committed_;
};

}  // namespace

std::optional<std::string> read_utf8_file(platform::ReadableFile& file, std::uint64_t max_bytes) {
  // A file already past the bound is not read at all; one that grows past it while being read
  // stops there.
  const auto size = file.size();
  if (size && *size > max_bytes) return std::string();
  std::string bytes;
  if (size) bytes.reserve(static_cast<std::size_t>(*size));
  std::array<char, kPlainTextReadBlock> block;
  for (;;) {
    auto got = file.read(block);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (bytes.size() + *got > max_bytes) return std::string();
    bytes.append(block.data(), *got);
  }
  if (!support::is_valid_utf8(bytes)) return std::string();
  return bytes;
}

namespace {

struct FolderWalk {
  StatementCache& statements;
  platform::Documents& documents;
  IndexBatch batch;
  // The folders the walk is inside of, outermost first.
  std::vector<platform::FolderIdentity> open_folders;
};

void index_file(FolderWalk& walk, platform::SourceFolder& folder, const platform::FolderEntry& entry,
                const std::string& text_path, FileKind kind) {
  walk.batch.commit_if_held_long();
  if (is_unchanged(walk.statements, text_path, entry.modified_seconds)) return;
  // A file that cannot be read gets no row, so that the next run reads it again.
  auto file = folder.file(entry.name);
  if (!file) return;
  // The time of the file read, which may have changed since the folder was listed.
  const std::int64_t mtime = (*file)->modified_seconds();
  auto text = extract_text(walk.documents, **file, kind);
  if (!text) return;
  walk.batch.store(new_file_entry(text_path, std::move(*text), mtime));
}

// A UTF-8 name that reads exactly as the escaped form of another has no text of its own: its
// text names that other file, so it is left out rather than stored under a wrong path.
std::optional<std::string> storable_path(const fs::path& path) {
  std::string text = stored_path_text(path);
  if (path_from_stored_text(text).native() != path.native()) return std::nullopt;
  return text;
}

// `folder` is open on the folder `path` names; what it lists is opened from it.
void scan_folder(FolderWalk& walk, platform::SourceFolder& folder, const fs::path& path) {
  const platform::FolderIdentity identity = folder.identity();
  if (std::find(walk.open_folders.begin(), walk.open_folders.end(), identity) != walk.open_folders.end()) return;
  auto entries = folder.entries();
  if (!entries) return;
  walk.open_folders.push_back(identity);
  for (const platform::FolderEntry& entry : *entries) {
    const fs::path entry_path = path / entry.name;
    // A link is entered only when it leads to a folder inside the source.
    if (entry.kind == platform::EntryKind::folder || entry.kind == platform::EntryKind::link) {
      if (auto inner = folder.folder(entry.name)) scan_folder(walk, **inner, entry_path);
      continue;
    }
    // Only regular files: reading a pipe or a device named like a document would never end. A
    // link to a file is never read: one into the source names a file the walk reaches anyway, and
    // one out of it could name any file of the user's (and `open_file` would hand it over).
    if (entry.kind != platform::EntryKind::file) continue;
    const auto kind = accepted_file_kind(entry_path);
    if (!kind) continue;
    if (auto stored_as = storable_path(entry_path)) index_file(walk, folder, entry, *stored_as, *kind);
  }
  walk.open_folders.pop_back();
}

std::vector<FileEntry> index_folder(sqlite::Database& db, const platform::System& system, platform::SourceFiles& files,
                                    platform::Documents& documents, const std::string& dir) {
  StatementCache statements(db);
  // A folder is given in the text form its files are stored under.
  const fs::path folder = path_from_stored_text(dir);
  auto root = files.open_root(folder);
  if (!root) return {};
  FolderWalk walk{statements, documents, IndexBatch(statements, system), {}};
  scan_folder(walk, **root, folder);
  return walk.batch.finish();
}

constexpr char kEscape = '\\';

// One part of a path between slashes, UTF-8 or not.
std::string part_text(std::string_view part) {
  if (support::is_valid_utf8(part)) return std::string(part);
  std::string text;
  for (std::size_t pos = 0; pos < part.size();) {
    const std::size_t length = support::well_formed_length_at(part, pos);
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(part[pos]);
      text += kEscape;
      text += 'x';
      support::append_hex_byte(text, byte, support::HexCase::upper);
      pos += 1;
    } else if (part[pos] == kEscape) {
      text += kEscape;
      text += kEscape;
      pos += 1;
    } else {
      text.append(part.substr(pos, length));
      pos += length;
    }
  }
  return text;
}

// The bytes an escaped part stands for; nullopt when the part is not one `part_text` writes.
std::optional<std::string> part_bytes(std::string_view text) {
  std::string bytes;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] != kEscape) {
      bytes += text[pos++];
      continue;
    }
    if (pos + 1 < text.size() && text[pos + 1] == kEscape) {
      bytes += kEscape;
      pos += 2;
      continue;
    }
    if (pos + 3 >= text.size()) return std::nullopt;
    if (text[pos + 1] != 'x') return std::nullopt;
    // Lower-case digits decode too, but the check below refuses them: they are not the form written.
    const int high = support::hex_value(text[pos + 2]);
    const int low = support::hex_value(text[pos + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    pos += 4;
  }
  // Only the one form written for those bytes names them, so no other text can name the file.
  if (part_text(bytes) != text) return std::nullopt;
  return bytes;
}

template <class Map>
std::string map_parts(std::string_view path, Map map) {
  std::string out;
  for (;;) {
    const std::size_t slash = path.find('/');
    out += map(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string stored_path_text(const fs::path& path) {
  const std::string& native = path.native();
  if (support::is_valid_utf8(native)) return native;
  return map_parts(native, part_text);
}

fs::path path_from_stored_text(std::string_view text) {
  if (text.find(kEscape) == std::string_view::npos) return fs::path(std::string(text));
  return fs::path(map_parts(text, [](std::string_view part) {
    auto bytes = part_bytes(part);
    return bytes ? std::move(*bytes) : std::string(part);
  }));
}

std::optional<FileKind> accepted_file_kind(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2) return std::nullopt;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (extension == "md" || extension == "txt") return FileKind::plain_text;
  if (extension == "pdf") return FileKind::pdf;
  if (extension == "docx") return FileKind::docx;
  if (extension == "pptx" || extension == "jpeg" || extension == "jpg" || extension == "png") {
    return FileKind::recorded_only;
  }
  return std::nullopt;
}

std::optional<std::string> extract_text(platform::Documents& documents, platform::ReadableFile& file, FileKind kind) {
  switch (kind) {
    case FileKind::plain_text:
      return read_utf8_file(file);
    case FileKind::pdf: {
      auto text = documents.pdf_text(file, platform::PdfLimits{});
      if (!text) return std::string();
      return support::is_valid_utf8(*text) ? std::move(*text) : support::to_valid_utf8(*text);
    }
    case FileKind::docx:
      return extract::extract_docx_text(documents, file);
    case FileKind::recorded_only:
      return std::string();
  }
  return std::string();
}

bool is_indexed_file(const platform::System& system, std::string_view path) {
  auto db = init_db(system);
  if (!db) return false;
  auto stmt = db->prepare(std::string(kSelectIndexedFileHead) + std::string(kClipFilter));
  if (!stmt) return false;
  stmt->bind(1, path);
  return stmt->step() == sqlite::Step::row;
}

namespace {

// The names leading from `folder` to `file`; nullopt when `file` does not lie below `folder`.
std::optional<std::vector<std::string>> names_below(const fs::path& folder, const fs::path& file) {
  if (folder.empty() || folder.is_absolute() != file.is_absolute()) return std::nullopt;
  const fs::path relative = file.lexically_relative(folder);
  std::vector<std::string> names;
  for (const fs::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    names.push_back(part.native());
  }
  if (names.empty()) return std::nullopt;
  return names;
}

// Opened from `root` down by `names`, the last the file's own.
std::optional<fs::path> locate_below(platform::SourceFiles& files, const fs::path& root,
                                     const std::vector<std::string>& names) {
  auto folder = files.open_root(root);
  if (!folder) return std::nullopt;
  std::unique_ptr<platform::SourceFolder> current = std::move(*folder);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto inner = current->folder(names[i]);
    if (!inner) return std::nullopt;
    current = std::move(*inner);
  }
  auto file = current->file(names.back());
  if (!file) return std::nullopt;
  return (*file)->location();
}

}  // namespace

std::optional<fs::path> locate_indexed_file(const platform::System& system, platform::SourceFiles& files,
                                            std::string_view path) {
  const fs::path file = path_from_stored_text(path);
  std::vector<fs::path> roots;
  {
    auto db = init_db(system);
    if (!db) return std::nullopt;
    for (const std::string& source : read_source_paths(*db, kSelectSources)) {
      roots.push_back(path_from_stored_text(source));
    }
  }
  // The closest source first; a folder indexed without being added is its own root.
  std::sort(roots.begin(), roots.end(),
            [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  roots.push_back(file.has_parent_path() ? file.parent_path() : fs::path("."));
  for (const fs::path& root : roots) {
    if (auto names = names_below(root, file)) return locate_below(files, root, *names);
  }
  return std::nullopt;
}

Status<> add_source(const platform::System& system, const std::string& path) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  if (auto stmt = db->prepare(kInsertSource)) {
    stmt->bind(1, std::string_view(path));
    (void)stmt->run();
  }
  return support::ok();
}

Result<std::vector<std::string>> get_sources(const platform::System& system) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  return read_source_paths(*db, kSelectSourcesNewestFirst);
}

Result<std::vector<FileEntry>> scan_and_store(const platform::System& system, platform::SourceFiles& files,
                                              platform::Documents& documents, const std::string& dir) {
  auto db = init_db(system);
  if (!db) return fail(db.error());
  return index_folder(*db, system, files, documents, dir);
}

Result<std::vector<FileEntry>> index_all_sources(const platform::System& system, platform::SourceFiles& files,
                                                 platform::Documents& documents) {
  std::vector<std::string> sources;
  {
    // The list is read whole and its connection closed before any folder is written: a read
    // left open would hold the file's shared lock and make every write of the walk wait.
    auto db = init_db(system);
    if (!db) return fail(db.error());
    sources = read_source_paths(*db, kSelectSources);
  }
  std::vector<FileEntry> stored;
  for (const auto& dir : sources) {
    auto folder = scan_and_store(system, files, documents, dir);
    if (!folder) continue;
    std::move(folder->begin(), folder->end(), std::back_inserter(stored));
  }
  return stored;
}

}  // namespace tallowby::library
