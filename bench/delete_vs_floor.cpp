// delete_clip through the router on a generated library, against its floor: the same rows removed
// by the bare DELETE statements in one transaction on an open connection. Also the purge of the
// deleted words that follows on the blocking pool, and a capture made while that purge runs
// beside one made with no purge running (the capture waits for at most one merge step).
// Usage: delete_vs_floor DATABASE [runs] (DATABASE as bench/make_library.py writes it; it is
// copied, not changed; default 5 runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/app_context.h"
#include "commands/router.h"
#include "figures.h"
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

constexpr std::string_view kBareDeletes[] = {
    "DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE file_id = ?1)",
    "DELETE FROM chunks WHERE file_id = ?1",
    "DELETE FROM files_fts WHERE rowid = ?1",
    "DELETE FROM files WHERE id = ?1",
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Library {
  explicit Library(const fs::path& source) {
    appdata = fs::temp_directory_path() / ("tallowby-bench-delete-" + std::to_string(std::random_device{}()));
    fs::create_directories(appdata / "Tallowby");
    fs::copy_file(source, appdata / "Tallowby" / "tallowby.db");
    platform.system.set_env("APPDATA", appdata.string());
    // The program's purge, with each run timed.
    const platform::System& system = platform.system;
    states.manage(std::make_shared<library::DeletedTextPurge>([this, &system](std::stop_token stop) {
      const auto start = Clock::now();
      const bool settled = library::purge_deleted_text(system, std::move(stop));
      std::lock_guard lock(purge_runs_lock);
      purge_runs.emplace_back(seconds_since(start), settled);
    }));
  }
  ~Library() {
    runtime.shutdown();
    std::error_code ec;
    fs::remove_all(appdata, ec);
  }

  // Commands answer on the main loop, some after work on the runtime's blocking pool.
  CommandReply invoke(const std::string& name, support::Json args) {
    std::optional<CommandReply> answer;
    route_ipc_command(app, CommandRequest{name, std::move(args), "main"}, [this, &answer](CommandReply reply) {
      platform.app.post_to_main([&answer, reply = std::move(reply)]() mutable { answer = std::move(reply); });
    });
    if (!platform.app.drain_until([&] { return answer.has_value(); }, std::chrono::seconds(60))) {
      throw std::runtime_error(name + " gave no answer within 60 s");
    }
    if (!answer->ok()) throw std::runtime_error(name + " failed: " + support::dump_compact(answer->error()));
    return std::move(*answer);
  }

  // `count` clip paths in a fixed random order, with their row ids.
  std::vector<std::pair<std::string, std::int64_t>> clips(int count) {
    auto db = library::open_db(platform.system);
    auto stmt = db->prepare("SELECT path, id FROM files WHERE path LIKE 'clipboard://%' ORDER BY id");
    std::vector<std::pair<std::string, std::int64_t>> all;
    while (stmt->step() == sqlite::Step::row) all.emplace_back(*stmt->text_if_text(0), stmt->column_int64(1));
    std::shuffle(all.begin(), all.end(), std::mt19937(7));
    all.resize(std::min<std::size_t>(all.size(), static_cast<std::size_t>(count)));
    return all;
  }

  fs::path appdata;
  std::mutex purge_runs_lock;
  std::vector<std::pair<double, bool>> purge_runs;  // seconds, and whether nothing was owed after it
  platform::fake::FakePlatform platform;
  support::ManagedStates states;  // outlives the runtime's threads
  support::Runtime runtime{1, 2};
  AppContext app{platform.bundle(), runtime, states, ai_access::ServiceConfig{}};
};

double bare_delete(sqlite::Database& db, std::int64_t id) {
  const auto start = Clock::now();
  auto tx = sqlite::Transaction::begin(db);
  for (auto sql : kBareDeletes) {
    auto stmt = db.prepare(sql);
    stmt->bind(1, id);
    if (!stmt->run()) throw std::runtime_error("a bare delete failed");
  }
  if (!tx->commit()) throw std::runtime_error("the bare delete did not commit");
  return seconds_since(start);
}

void print(const char* name, const std::vector<double>& today, const std::vector<double>& floor, const char* floor_name) {
  const Figures t = figures(today);
  const Figures f = figures(floor);
  std::printf("%s\n", name);
  std::printf("  today  min %.4f s  median %.4f s\n", t.min, t.median);
  std::printf("  floor  min %.4f s  median %.4f s  (%s)\n", f.min, f.median, floor_name);
  std::printf("  ratio  min %.2fx    median %.2fx    (today's slowest %.4f s)\n", t.min / f.min, t.median / f.median,
              *std::max_element(today.begin(), today.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: delete_vs_floor DATABASE [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  Library lib{fs::path(argv[1])};
  constexpr int kSelected = 10;
  const auto victims = lib.clips(2 * runs + kSelected + 1);
  if (victims.size() < static_cast<std::size_t>(2 * runs + kSelected + 1)) throw std::runtime_error("too few clips");
  auto db = library::open_db(lib.platform.system);
  // A first deletion and its purge, untimed, leave the generated file's many segments merged into
  // one, as every purge leaves them: the runs then start alike.
  lib.invoke("delete_clip", support::Json{{"path", victims.back().first}});
  library::wait_for_deleted_text_purge(lib.app.states);

  std::vector<double> command, floor, purge, capture_during, capture_idle;
  std::int64_t seconds = 1'800'000'000;
  // Alternating the two keeps a change in the machine's load from favouring one side.
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    lib.invoke("delete_clip", support::Json{{"path", victims[2 * i].first}});
    command.push_back(seconds_since(start));
    const auto purge_start = Clock::now();
    // A capture while the purge runs waits for the step that holds the write lock.
    lib.platform.system.set_unix_seconds(seconds++);
    start = Clock::now();
    lib.invoke("save_clipboard_text", support::Json{{"text", "capture during a purge " + std::to_string(i)}});
    capture_during.push_back(seconds_since(start));
    library::wait_for_deleted_text_purge(lib.app.states);
    purge.push_back(seconds_since(purge_start));

    floor.push_back(bare_delete(*db, victims[2 * i + 1].second));
    lib.platform.system.set_unix_seconds(seconds++);
    start = Clock::now();
    lib.invoke("save_clipboard_text", support::Json{{"text", "capture with no purge " + std::to_string(i)}});
    capture_idle.push_back(seconds_since(start));
  }
  std::printf("%d runs; purge after the command: min %.3f s, median %.3f s (on the blocking pool)\n", runs,
              figures(purge).min, figures(purge).median);
  // Ten selected clips, deleted one call at a time as the page does.
  lib.purge_runs.clear();
  auto start = Clock::now();
  for (int i = 0; i < kSelected; ++i) lib.invoke("delete_clip", support::Json{{"path", victims[2 * runs + i].first}});
  const double answered = seconds_since(start);
  library::wait_for_deleted_text_purge(lib.app.states);
  std::printf("%d deletions in a row: all answered in %.3f s, purged %.3f s after the first\n", kSelected, answered,
              seconds_since(start));
  for (const auto& [took, settled] : lib.purge_runs) {
    std::printf("  a purge run of %.3f s, %s\n", took, settled ? "nothing owed after it" : "a deletion came during it");
  }
  print("delete_clip command, until its answer", command, floor, "the bare DELETE statements, one transaction");
  print("save_clipboard_text while a purge runs", capture_during, capture_idle, "the same with no purge running");
  return 0;
}
