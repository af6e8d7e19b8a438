// Reading the text inside documents: a PDF file's text, and one entry of a ZIP archive (the
// container of DOCX files) as a stream, each with bounds on what it may cost. Both read a file
// already open, so what is read is the file that was checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/source_files.h"
#include "support/result.h"

namespace tallowby::platform {

// What one entry may expand to. A few kilobytes of deflate or Zstandard data can stand for
// gigabytes; reading stops as soon as either bound is passed.
struct EntryLimits {
  // Bounds the memory an entry can take.
  std::uint64_t max_bytes = 64ull << 20;
  // Expanded bytes per archive byte read, checked once the entry has passed `ratio_after_bytes`.
  // Real documents of repeated short lines pack better than 100:1 (5.76 MB into 33 KB), so the
  // ratio only stops a bomb early, past a size no real document part reaches.
  std::uint64_t max_ratio = 100;
  std::uint64_t ratio_after_bytes = 32ull << 20;
};

// What reading one PDF's text may cost. A 1 MB file can inflate to hundreds of megabytes of page
// operators or hold 100,000 pages; reading stops, and fails, as soon as a bound is passed, inside
// a page too: one page alone can take seconds and gigabytes.
struct PdfLimits {
  std::uint32_t max_pages = 10'000;
  // The bound of a DOCX entry and of a plain-text file.
  std::uint64_t max_bytes = 64ull << 20;
  std::chrono::milliseconds max_time{10'000};
  // All the memory the reader may take, its own code included.
  std::uint64_t max_memory = 512ull << 20;
};

class Documents {
 public:
  virtual ~Documents() = default;

  // The pages' texts in reading order (columns one after the other, not side by side); a
  // failure when the file is not a readable PDF or passes the limits. Only the text is read: no
  // script, action or link of the document is run or followed.
  virtual support::Result<std::string> pdf_text(const ReadableFile& file, const PdfLimits& limits) = 0;

  // Hands the bytes of the first entry named `entry_name` (stored, deflate, bzip2, Zstandard or
  // LZMA) to `consume`, piece by piece. Fails when the archive cannot be read, has no such entry,
  // its data is damaged (checked at its end), or it passes the limits; `consume` may then have
  // seen part of the entry.
  virtual support::Status<> stream_zip_entry(const ReadableFile& archive, std::string_view entry_name,
                                             const EntryLimits& limits,
                                             const std::function<void(std::string_view)>& consume) = 0;
};

}  // namespace tallowby::platform
