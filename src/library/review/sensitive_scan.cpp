#include "library/review/sensitive_scan.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "library/store/store.h"
#include "restricted_data/review_item.h"
#include "support/json_text.h"
#include "support/sqlite.h"

namespace tallowby::library {

namespace {

namespace sqlite = support::sqlite;

// The page's own test of a clip path (case-sensitive prefixes); the path index gives the order.
constexpr std::string_view kClipPathTest = "(f.path GLOB 'clipboard://*' OR f.path GLOB 'clipboard-image://*')";

// The page's paths alone, read from the path index without the rows.
std::string page_paths_query() {
  return "SELECT f.path FROM files f WHERE f.path > ?1 AND " + std::string(kClipPathTest) +
         " ORDER BY f.path ASC LIMIT ?2";
}

// The rows of one share of the page: after ?1, up to and including ?2.
std::string share_rows_query() {
  return "SELECT " + file_entry_columns("f") + " FROM files f WHERE f.path > ?1 AND f.path <= ?2 AND " +
         std::string(kClipPathTest) + " ORDER BY f.path ASC";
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

// A share smaller than this is not worth a thread and a connection of its own: each brings a
// cold page cache and a thread start, which on a busy machine cost more than they save.
constexpr std::size_t kLeastShareRows = 500;

// One contiguous run of the page's paths, read on a connection of its own and reviewed where
// each row is read, from SQLite's memory: no row is copied, and only findings are written out.
struct Share {
  std::string after;
  std::string last;
  std::string items;  // the findings' JSON objects, comma-separated, in path order
  std::size_t reviewed = 0;
  std::optional<std::string> error;
};

void read_and_review(sqlite::Database& db, Share& share) {
  auto query = db.prepare(share_rows_query());
  if (!query) {
    share.error = query.error();
    return;
  }
  query->bind(1, std::string_view(share.after)).bind(2, std::string_view(share.last));
  while (query->step() == sqlite::Step::row) {
    if (!file_entry_row_readable(*query)) continue;
    ++share.reviewed;
    // As stored: the review reads ill-formed bytes as the page does, as replacement characters.
    auto found = restricted_data::review_clip_text(query->column_view(1));
    if (!found) continue;
    if (!share.items.empty()) share.items += ',';
    append_item_json(share.items, query->column_view(0), query->column_int64(2), *found);
  }
}

// A share on a thread of its own opens its own connection: one connection is never used by two
// threads at once. The file was recognised by the calling thread's connection already.
void review_share_alone(const platform::System& system, Share& share) {
  try {
    auto db = open_db(system);
    if (!db) {
      share.error = db.error();
      return;
    }
    // A share reads each page once: a small cache is reused where a large one would be
    // allocated page by page and freed again with the connection.
    (void)db->exec("PRAGMA cache_size = -256");
    read_and_review(*db, share);
  } catch (...) {
    share.error = "the clips could not be reviewed";
  }
}

}  // namespace

support::Result<std::string> scan_sensitive_page_json(const platform::System& system, const ScanPageRequest& request) {
  auto db = init_db(system);
  if (!db) return support::fail(db.error());
  std::vector<std::string> paths;
  {
    auto query = db->prepare(page_paths_query());
    if (!query) return support::fail(query.error());
    query->bind(1, std::string_view(request.after)).bind(2, static_cast<std::int64_t>(request.limit));
    paths.reserve(std::min<std::size_t>(request.limit, 1 << 16));
    while (query->step() == sqlite::Step::row) paths.push_back(query->column_text(0));
  }

  // Contiguous shares of about equal row counts, one per processor the program may use.
  const std::size_t count = std::clamp<std::size_t>(system.available_parallelism(), 1,
                                                    std::max<std::size_t>(1, paths.size() / kLeastShareRows));
  std::vector<Share> shares(paths.empty() ? 0 : count);
  for (std::size_t k = 0; k < shares.size(); ++k) {
    shares[k].after = k == 0 ? request.after : shares[k - 1].last;
    shares[k].last = paths[(k + 1) * paths.size() / shares.size() - 1];
  }
  std::int64_t total = 0;
  {
    std::vector<std::jthread> helpers;
    std::size_t unstarted = shares.size();
    for (std::size_t k = 1; k < shares.size(); ++k) {
      auto thread = system.start_thread([&system, &share = shares[k]] { review_share_alone(system, share); });
      if (!thread) {
        unstarted = k;
        break;
      }
      helpers.push_back(std::move(*thread));
    }
    // The calling thread counts the clips on the first page (a count walks the whole path index,
    // several times a page's own reading), takes the first share and any a thread could not take.
    if (request.after.empty()) {
      auto counted = db->prepare(kClipCount);
      if (!counted) return support::fail(counted.error());
      total = counted->step() == sqlite::Step::row ? counted->column_int64(0) : 0;
    }
    if (!shares.empty()) read_and_review(*db, shares[0]);
    for (std::size_t k = unstarted; k < shares.size(); ++k) read_and_review(*db, shares[k]);
  }  // joins the helpers

  std::string out = R"({"items":[)";
  std::size_t reviewed = 0;
  bool first = true;
  for (const Share& share : shares) {
    if (share.error) return support::fail(*share.error);
    reviewed += share.reviewed;
    if (share.items.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += share.items;
  }
  out += R"(],"scanned":)";
  support::append_json_int(out, static_cast<std::int64_t>(reviewed));
  out += R"(,"total":)";
  if (request.after.empty()) {
    support::append_json_int(out, total);
  } else {
    out += "null";
  }
  out += R"(,"next":)";
  if (paths.size() == request.limit && !paths.empty()) {
    support::append_json_string(out, paths.back());
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace tallowby::library
