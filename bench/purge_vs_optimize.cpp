// The purge of a deleted clip's words, for a clip among the recent rows and for an old one,
// beside its floor: FTS5's own `optimize` of every full-text table of the same file after the
// same kind of deletion (the bare DELETE statements), with the log copied into the file after
// either, so both end with no deleted word in the file. Figures are wall time, the bytes the
// process wrote to its files (wchar of /proc/self/io: every write SQLite made, to the file and its
// log) and the bytes it sent to storage (write_bytes, which depends on when the kernel wrote the
// page cache back, and so varies with the machine's memory), run by run, alternating sides.
// Usage: purge_vs_optimize DATABASE [runs] (DATABASE as bench/make_library.py writes it; it is
// copied, not changed; default 3 runs). An older file is brought up to date first (timed), and
// its newest clips are put among the recent rows as saving them would have.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"
#include "library/store/full_text_index.h"
#include "library/store/store.h"
#include "library/clips/text_clips.h"
#include "platform/fake/fake_platform.h"

namespace {

using tallowby::bench::Figures;
using tallowby::bench::figures;
namespace fs = std::filesystem;
namespace sqlite = tallowby::support::sqlite;
using namespace tallowby;
using Clock = std::chrono::steady_clock;

// Newest clips whose rows an older file gets among the recent ones: nearly as many as the recent
// tables hold before their older half moves down, the most a purge of them rewrites.
constexpr int kRecentClips = 4800;

constexpr std::string_view kBareDeletes[] = {
    "DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id = ?1)",
    "DELETE FROM recent_chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id = ?1)",
    "DELETE FROM chunks WHERE file_id = ?1",
    "DELETE FROM files_fts WHERE rowid = ?1",
    "DELETE FROM recent_files_fts WHERE rowid = ?1",
    "DELETE FROM files WHERE id = ?1",
};
constexpr std::string_view kOptimizeEverything[] = {
    "INSERT INTO chunks_fts (chunks_fts) VALUES ('optimize')",
    "INSERT INTO files_fts (files_fts) VALUES ('optimize')",
    "INSERT INTO recent_chunks_fts (recent_chunks_fts) VALUES ('optimize')",
    "INSERT INTO recent_files_fts (recent_files_fts) VALUES ('optimize')",
    "PRAGMA wal_checkpoint(TRUNCATE)",
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// MB this process has written so far (`key` "wchar:") or sent to storage ("write_bytes:").
double io_mb(std::string_view key) {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == key) return static_cast<double>(value) / 1e6;
  }
  return 0;
}

struct Cost {
  double seconds;
  double mb;
  double storage_mb;
};

template <class F>
Cost measured(F work) {
  const double mb = io_mb("wchar:");
  const double storage = io_mb("write_bytes:");
  const auto start = Clock::now();
  work();
  return {seconds_since(start), io_mb("wchar:") - mb, io_mb("write_bytes:") - storage};
}

void exec(sqlite::Database& db, std::string_view sql, std::int64_t id) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  if (sql.find("?1") != std::string_view::npos) stmt->bind(1, id);
  if (!stmt->run()) throw std::runtime_error("failed: " + std::string(sql) + ": " + db.error_message());
}

std::int64_t single(sqlite::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || stmt->step() != sqlite::Step::row) throw std::runtime_error("failed: " + sql);
  return stmt->column_int64(0);
}

struct Clip {
  std::string path;
  std::int64_t id;
};

struct Library {
  explicit Library(const fs::path& source) {
    appdata = fs::path(std::getenv("TALLOWBY_BENCH_WORK") ? std::getenv("TALLOWBY_BENCH_WORK") : "/tmp") /
              ("tallowby-bench-purge-" + std::to_string(std::random_device{}()));
    fs::create_directories(appdata / "Tallowby");
    fs::copy_file(source, appdata / "Tallowby" / "tallowby.db");
    platform.system.set_env("APPDATA", appdata.string());
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(appdata, ec);
  }

  fs::path appdata;
  platform::fake::FakePlatform platform;
};

// The text clips among `table`'s rows above `from` (recent) or below it (old), in a fixed
// random order.
std::vector<Clip> clips(sqlite::Database& db, bool recent, std::int64_t boundary, std::size_t count) {
  std::vector<Clip> out;
  auto stmt = db.prepare("SELECT path FROM files WHERE id = ?1 AND path LIKE 'clipboard://%'").value();
  std::mt19937_64 random(7);
  const std::int64_t low = recent ? boundary : 1;
  const std::int64_t high = recent ? single(db, "SELECT MAX(id) FROM files") : boundary - 1;
  for (int tries = 0; out.size() < count && tries < 100000; ++tries) {
    const std::int64_t id = low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low + 1));
    stmt.reset();
    stmt.bind(1, id);
    if (stmt.step() != sqlite::Step::row) continue;
    bool seen = false;
    for (const Clip& clip : out) seen = seen || clip.id == id;
    if (!seen) out.push_back({stmt.column_text(0), id});
  }
  if (out.size() < count) throw std::runtime_error("too few clips");
  return out;
}

void print(const char* name, const std::vector<Cost>& today, const std::vector<Cost>& floor) {
  std::vector<double> ts, tm, tw, fs_, fm, fw;
  for (const Cost& c : today) ts.push_back(c.seconds), tm.push_back(c.mb), tw.push_back(c.storage_mb);
  for (const Cost& c : floor) fs_.push_back(c.seconds), fm.push_back(c.mb), fw.push_back(c.storage_mb);
  const Figures t = figures(ts), f = figures(fs_), a = figures(tm), b = figures(fm);
  const Figures c = figures(tw), d = figures(fw);
  std::printf("%s\n", name);
  std::printf("  today  min %.3f s  median %.3f s  written min %.1f MB  median %.1f MB  storage median %.1f MB\n",
              t.min, t.median, a.min, a.median, c.median);
  std::printf(
      "  floor  min %.3f s  median %.3f s  written min %.1f MB  median %.1f MB  storage median %.1f MB  "
      "(FTS5 optimize)\n",
      f.min, f.median, b.min, b.median, d.median);
  std::printf("  ratio  time %.2fx  written %.2fx  storage %.2fx (medians)\n", t.median / f.median, a.median / b.median,
              c.median / d.median);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: purge_vs_optimize DATABASE [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  Library lib{fs::path(argv[1])};
  const platform::System& system = lib.platform.system;

  const auto update_start = Clock::now();
  auto db = library::init_db(system);
  if (!db) throw std::runtime_error(db.error());
  std::printf("brought up to date (or opened) in %.3f s\n", seconds_since(update_start));
  std::fflush(stdout);

  if (single(*db, "SELECT COUNT(*) FROM recent_files_fts") == 0) {
    // As if the newest clips had been saved by this version: their rows among the recent ones,
    // the archive merged as every purge leaves it.
    const std::int64_t boundary = single(*db, "SELECT MAX(id) FROM files") - kRecentClips;
    const auto start = Clock::now();
    for (const char* sql : {
             "INSERT INTO recent_files_fts (rowid, path, content) SELECT rowid, path, content FROM files_fts "
             "WHERE rowid > ?1",
             "DELETE FROM files_fts WHERE rowid > ?1",
             "INSERT INTO recent_chunks_fts (rowid, content) SELECT rowid, content FROM chunks_fts WHERE rowid IN "
             "(SELECT id FROM chunks WHERE file_id > ?1)",
             "DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id > ?1)",
         }) {
      exec(*db, sql, boundary);
    }
    for (auto sql : kOptimizeEverything) exec(*db, sql, 0);
    std::printf("newest %d clips put among the recent rows in %.1f s\n", kRecentClips, seconds_since(start));
  }
  std::printf("recent index pages: chunks %lld, files %lld (moved down above %lld)\n",
              static_cast<long long>(single(*db, "SELECT COUNT(*) FROM recent_chunks_fts_idx")),
              static_cast<long long>(single(*db, "SELECT COUNT(*) FROM recent_files_fts_idx")),
              static_cast<long long>(library::kRecentIndexPages));
  const std::int64_t boundary = single(*db, "SELECT MIN(rowid) FROM recent_files_fts");
  const auto recent = clips(*db, true, boundary, static_cast<std::size_t>(2 * runs));
  const auto old = clips(*db, false, boundary, static_cast<std::size_t>(2 * runs));

  std::vector<Cost> recent_today, recent_floor, old_today, old_floor;
  auto program = [&](const Clip& clip, std::vector<Cost>& into) {
    auto deleted = library::delete_clip(system, clip.path);
    if (!deleted || !*deleted) throw std::runtime_error("delete_clip failed for " + clip.path);
    into.push_back(measured([&] {
      if (!library::purge_deleted_text(system)) throw std::runtime_error("the purge did not finish");
    }));
  };
  auto floor = [&](const Clip& clip, std::vector<Cost>& into) {
    {
      auto tx = sqlite::Transaction::begin(*db);
      for (auto sql : kBareDeletes) exec(*db, sql, clip.id);
      if (!tx->commit()) throw std::runtime_error("the bare delete did not commit");
    }
    into.push_back(measured([&] {
      for (auto sql : kOptimizeEverything) exec(*db, sql, 0);
    }));
  };
  for (int i = 0; i < runs; ++i) {
    program(recent[2 * i], recent_today);
    floor(recent[2 * i + 1], recent_floor);
    program(old[2 * i], old_today);
    floor(old[2 * i + 1], old_floor);
    std::printf(
        "round %d: recent %.3f s %.1f MB (optimize %.3f s %.1f MB); old %.3f s %.1f MB (optimize %.3f s "
        "%.1f MB), written\n",
        i + 1, recent_today.back().seconds, recent_today.back().mb, recent_floor.back().seconds, recent_floor.back().mb,
        old_today.back().seconds, old_today.back().mb, old_floor.back().seconds, old_floor.back().mb);
    std::fflush(stdout);
  }
  print("purge after deleting a recent clip", recent_today, recent_floor);
  print("purge after deleting an old clip", old_today, old_floor);
  // The whole rewrite FTS5 does for a deletion in an index of one table, for scale.
  std::vector<Cost> whole;
  for (const Cost& c : old_floor) whole.push_back(c);
  print("purge after deleting a recent clip, beside the old clip's optimize", recent_today, whole);
  // What a save pays once in a few thousand: the older half of the recent rows moved down.
  const Cost move = measured([&] {
    if (!library::move_old_recent_rows(*db, 0)) throw std::runtime_error("the move failed");
  });
  std::printf("moving the older half of the recent rows down: %.3f s, %.1f MB written (%.1f MB to storage)\n",
              move.seconds, move.mb, move.storage_mb);
  return 0;
}
