// Reading one entry of a ZIP archive (stored, deflate, bzip2, Zstandard and LZMA entries) as a
// stream, with a bound on what the entry may expand to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tallowby::library::extract {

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

// Hands the bytes of the first entry named `entry_name` to `consume`, piece by piece. Fails when
// the archive cannot be read, has no such entry, its data is damaged (checked at its end), or it
// passes the limits; `consume` may then have seen part of the entry.
support::Status<> stream_zip_entry(const std::filesystem::path& archive_path, std::string_view entry_name,
                                   const EntryLimits& limits, const std::function<void(std::string_view)>& consume);

// The same entry gathered whole.
support::Result<std::string> read_zip_entry(const std::filesystem::path& archive_path, std::string_view entry_name,
                                            const EntryLimits& limits = {});

}  // namespace tallowby::library::extract
