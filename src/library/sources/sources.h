// Folder sources and their indexing: each accepted file of a folder tree becomes a `files` row
// with its extracted text, cut into chunks for the full-text search.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/store.h"
#include "platform/documents.h"
#include "platform/source_files.h"
#include "platform/system.h"
#include "support/result.h"

namespace tallowby::library {

support::Status<> add_source(const platform::System& system, const std::string& path);
// The most recently added source first.
support::Result<std::vector<std::string>> get_sources(const platform::System& system);
// The files of that folder tree stored in this run, in walk order. The tree is read through
// `files` from its root down, so nothing outside it is ever read.
support::Result<std::vector<FileEntry>> scan_and_store(const platform::System& system, platform::SourceFiles& files,
                                                       platform::Documents& documents, const std::string& dir);
support::Result<std::vector<FileEntry>> index_all_sources(const platform::System& system, platform::SourceFiles& files,
                                                          platform::Documents& documents);

// How a file of a folder is read, by the extension of its name; nullopt: not indexed.
enum class FileKind { plain_text, pdf, docx, recorded_only };
std::optional<FileKind> accepted_file_kind(const std::filesystem::path& path);

// The most a plain-text file may hold to have its text indexed, the cap a DOCX document has. A
// larger one is stored with empty text, as content that cannot be made out is, so that its time
// keeps it from being read again on every run.
inline constexpr std::uint64_t kMaxPlainTextBytes = 64ull << 20;

// A plain-text file's bytes when they are UTF-8 and at most `max_bytes`, else empty text; nullopt
// when the file cannot be read at all. Never holds more than `max_bytes` of it.
std::optional<std::string> read_utf8_file(platform::ReadableFile& file, std::uint64_t max_bytes = kMaxPlainTextBytes);

// The file's text by kind. Content that cannot be made out (not UTF-8, not a readable PDF or
// DOCX, a document past its reader's limits) gives empty text; nullopt when the file cannot be
// read at all.
std::optional<std::string> extract_text(platform::Documents& documents, platform::ReadableFile& file, FileKind kind);

// The text a filesystem path is stored and shown under. A name that is not UTF-8 keeps its valid
// characters, and each byte that is not part of one is written "\xHH" (its backslashes "\\"),
// so that names differing only in such bytes stay apart and each maps back to its own file.
std::string stored_path_text(const std::filesystem::path& path);
// The path a stored text names: each part written as above is read back to its bytes; any other
// part is taken as it stands.
std::filesystem::path path_from_stored_text(std::string_view text);

// True when `path` is a path of `files` that is not a clip: a file the library indexes.
bool is_indexed_file(const platform::System& system, std::string_view path);

// Where the indexed file `path` lies now, reached as the walk reaches it: from the folder of the
// source that holds it (or from its own folder), through folders and links that stay inside that
// folder, the file itself a regular file and not a link. nullopt when it cannot be reached so.
std::optional<std::filesystem::path> locate_indexed_file(const platform::System& system,
                                                         platform::SourceFiles& files, std::string_view path);

}  // namespace tallowby::library
