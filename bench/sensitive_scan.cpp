// The sensitive-cleanup scan of a whole library, page after page as the page asks for them (and,
// for comparison, in pages of one size), beside its floors: the same pages read without any review, and the related-copies search for one
// clip (a page of 50) on the same library. Each figure is the least and the median of the runs.
//
// usage: sensitive_scan APPDATA [RUNS]   (the library is APPDATA/Tallowby/tallowby.db, made by
// bench/make_library.py; with no database there, an empty one is made for it to fill)
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"
#include "library/related/related_copies.h"
#include "library/review/sensitive_scan.h"
#include "library/store/store.h"
#include "platform/fake/fake_system.h"
#include "support/json.h"

namespace {

using namespace tallowby;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The page's own requests: 2,000 clips first, each page after twice the one before, up to 20,000.
constexpr std::size_t kFirstPage = 2000;
constexpr std::size_t kMostPage = 20000;
// The read floor's pages.
constexpr std::size_t kPage = 2000;

struct ScanTotals {
  std::size_t pages = 0;
  std::size_t scanned = 0;
  std::size_t items = 0;
};

// `growing`: page sizes as the page asks for them; else pages of kFirstPage each.
ScanTotals scan_all(const platform::System& system, bool growing) {
  ScanTotals totals;
  library::ScanPageRequest request{"", kFirstPage};
  for (;; request.limit = growing ? std::min(kMostPage, request.limit * 2) : kFirstPage) {
    auto page = library::scan_sensitive_page_json(system, request);
    if (!page) throw std::runtime_error(page.error());
    const auto parsed = support::parse_json(*page);
    if (!parsed) throw std::runtime_error("the scan's answer does not parse");
    ++totals.pages;
    totals.scanned += (*parsed)["scanned"].get<std::size_t>();
    totals.items += (*parsed)["items"].size();
    if ((*parsed)["next"].is_null()) return totals;
    request.after = (*parsed)["next"].get<std::string>();
  }
}

// The same rows, page by page, each text touched and nothing reviewed.
std::size_t read_all(const platform::System& system) {
  auto db = library::init_db(system);
  if (!db) throw std::runtime_error(db.error());
  auto query = db->prepare(
      "SELECT " + library::file_entry_columns("f") +
      " FROM files f WHERE f.path > ?1 AND (f.path GLOB 'clipboard://*' OR f.path GLOB 'clipboard-image://*')"
      " ORDER BY f.path ASC LIMIT ?2");
  if (!query) throw std::runtime_error(query.error());
  std::string after;
  std::size_t bytes = 0;
  for (;;) {
    query->reset();
    query->bind(1, std::string_view(after)).bind(2, static_cast<std::int64_t>(kPage));
    std::size_t rows = 0;
    while (query->step() == support::sqlite::Step::row) {
      ++rows;
      bytes += query->column_view(1).size();
      after = query->column_text(0);
    }
    if (rows < kPage) return bytes;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s APPDATA [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  platform::fake::FakeSystem system;
  system.set_env("APPDATA", std::string(argv[1]));
  // The processors this run may use, as the program counts them (taskset narrows them).
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  system.set_parallelism(static_cast<unsigned>(std::max(1, allowed)));
  if (!std::filesystem::exists(library::library_file_path(system))) {
    auto db = library::init_db(system);
    std::printf("%s: %s\n", db ? "made an empty library" : "could not make a library",
                library::library_file_path(system).c_str());
    return db ? 0 : 1;
  }
  try {
    ScanTotals totals, fixed_totals;
    std::vector<double> scan, fixed, floor, related;
    std::string seed;
    {
      auto db = library::init_db(system);
      auto middle = db->prepare("SELECT path FROM files WHERE path GLOB 'clipboard://*' ORDER BY id LIMIT 1 OFFSET "
                                "(SELECT COUNT(*) / 2 FROM files)");
      if (middle && middle->step() == support::sqlite::Step::row) seed = middle->column_text(0);
    }
    for (int i = 0; i < runs; ++i) {
      floor.push_back(seconds_of([&] { (void)read_all(system); }));
      scan.push_back(seconds_of([&] { totals = scan_all(system, true); }));
      fixed.push_back(seconds_of([&] { fixed_totals = scan_all(system, false); }));
      related.push_back(seconds_of([&] {
        auto answer = library::related_copies_json(system, seed, library::RelatedPage{0, 50, std::nullopt, std::nullopt});
        if (!answer) throw std::runtime_error(answer.error());
      }));
    }
    if (fixed_totals.items != totals.items || fixed_totals.scanned != totals.scanned) {
      throw std::runtime_error("pages of another size reviewed another set of clips");
    }
    const auto s = bench::figures(scan);
    const auto x = bench::figures(fixed);
    const auto f = bench::figures(floor);
    const auto r = bench::figures(related);
    std::printf("clips scanned %zu, review items %zu, %u processors\n", totals.scanned, totals.items,
                system.available_parallelism());
    std::printf("| the whole sensitive-cleanup scan, %zu pages | %.3f / %.3f s | the same pages read without review: "
                "%.3f / %.3f s (%.2fx); related copies for one clip: %.3f / %.3f s (%.2fx, goal 2x) |\n",
                totals.pages, s.min, s.median, f.min, f.median, s.median / f.median, r.min, r.median,
                s.median / r.median);
    std::printf("| the same scan in %zu pages of %zu clips | %.3f / %.3f s (%.2fx the read floor) |\n",
                fixed_totals.pages, kFirstPage, x.min, x.median, x.median / f.median);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
