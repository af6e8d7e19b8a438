#include "library/sensitive_scan.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>
#include <string_view>

#include "library/store.h"
#include "restricted_data/review_item.h"
#include "support/json_text.h"
#include "support/sqlite.h"
#include "support/text.h"

namespace tallowby::library {

namespace {

namespace sqlite = support::sqlite;

// The page's own test of a clip path (case-sensitive prefixes); the path index gives the order.
std::string scan_page_query() {
  return "SELECT " + file_entry_columns("f") +
         " FROM files f WHERE f.path > ?1 AND (f.path GLOB 'clipboard://*' OR f.path GLOB 'clipboard-image://*')"
         " ORDER BY f.path ASC LIMIT ?2";
}


// The clip list's own count (store.cpp), clips that cannot be read included.
constexpr std::string_view kClipCount =
    "SELECT (SELECT COUNT(*) FROM files WHERE path GLOB 'clipboard://*') + "
    "(SELECT COUNT(*) FROM files WHERE path GLOB 'clipboard-image://*')";

void append_item_json(std::string& out, std::string_view path, std::int64_t mtime,
                      const restricted_data::ReviewFinding& found) {
  out += R"({"path":)";
  support::append_json_string(out, path);
  out += R"(,"mtime":)";
  support::append_json_int(out, mtime);
  out += R"(,"category":)";
  support::append_json_string(out, found.category);
  out += R"(,"reason":)";
  support::append_json_string(out, found.reason);
  out += R"(,"displayLine":)";
  support::append_json_string(out, found.display_line);
  out += R"(,"maskedLine":)";
  support::append_json_string(out, found.masked_line);
  out += '}';
}

}  // namespace

namespace {

struct ScanRow {
  std::string path;
  std::string content;  // valid UTF-8, as the page reads it
  std::int64_t mtime = 0;
  std::optional<restricted_data::ReviewFinding> found;
};

// The rows reviewed on up to `threads` threads, each taking every n-th row; a thread that cannot
// be started leaves its rows to the calling thread, which reviews whatever is left. False when a
// review failed (memory ran out), so that no page ever answers with rows left unreviewed.
bool review_rows(const platform::System& system, std::vector<ScanRow>& rows, unsigned threads) {
  const std::size_t count = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, rows.size() / 64));
  std::vector<std::atomic<bool>> taken(count);
  std::atomic<bool> failed{false};
  auto review_share = [&rows, &taken, &failed, count](std::size_t share) {
    if (taken[share].exchange(true)) return;
    try {
      for (std::size_t i = share; i < rows.size(); i += count) {
        rows[i].found = restricted_data::review_clip_text(rows[i].content);
      }
    } catch (...) {
      failed = true;
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t share = 1; share < count; ++share) {
    auto started = system.start_thread([&review_share, share] { review_share(share); });
    if (!started) break;
    helpers.push_back(std::move(*started));
  }
  for (std::size_t share = 0; share < count; ++share) review_share(share);
  helpers.clear();  // joins them
  return !failed;
}

}  // namespace

support::Result<std::string> scan_sensitive_page_json(const platform::System& system, const ScanPageRequest& request) {
  auto db = init_db(system);
  if (!db) return support::fail(db.error());
  auto count = db->prepare(kClipCount);
  if (!count) return support::fail(count.error());
  const std::int64_t total = count->step() == sqlite::Step::row ? count->column_int64(0) : 0;
  auto query = db->prepare(scan_page_query());
  if (!query) return support::fail(query.error());
  query->bind(1, std::string_view(request.after)).bind(2, static_cast<std::int64_t>(request.limit));
  std::vector<ScanRow> rows;
  std::size_t read = 0;
  std::optional<std::string> last;
  while (query->step() == sqlite::Step::row) {
    ++read;
    last = query->column_text(0);
    if (!file_entry_row_readable(*query)) continue;
    ScanRow row;
    row.path = query->column_text(0);
    // The page reviews the text as it reaches it: ill-formed bytes as replacement characters.
    const std::string_view content = query->column_view(1);
    row.content = support::is_valid_utf8(content) ? std::string(content) : support::to_valid_utf8(content);
    row.mtime = query->column_int64(2);
    rows.push_back(std::move(row));
  }
  if (!review_rows(system, rows, system.available_parallelism())) return support::fail("the clips could not be reviewed");

  std::string out = R"({"items":[)";
  bool first = true;
  for (const ScanRow& row : rows) {
    if (!row.found) continue;
    if (!first) out += ',';
    first = false;
    append_item_json(out, row.path, row.mtime, *row.found);
  }
  out += R"(],"scanned":)";
  support::append_json_int(out, static_cast<std::int64_t>(rows.size()));
  out += R"(,"total":)";
  support::append_json_int(out, total);
  out += R"(,"next":)";
  if (read == request.limit && last) {
    support::append_json_string(out, *last);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace tallowby::library
