// save_clipboard_text and search through the router on libraries of 10,000 and 100,000 clips,
// beside the bare full-text query on the same file (reported as bare_us and ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "commands/app_context.h"
#include "commands/router.h"
#include "library/store/store.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace tallowby;
namespace fs = std::filesystem;

// The bare query behind bare_us. Its thirteen columns are read by map_file_entry_row in BM_Search,
// so their order must match that mapper's. COALESCE supplies a fixed value where a clip row leaves
// type, image size or OCR status NULL. ?1 takes the query text as full-text MATCH syntax, so
// "word12*" matches by prefix and "word3 word11" needs both words. LIMIT 10 stops after ten rows.
constexpr std::string_view kBareSearch =
    "SELECT f.path, c.content, f.mtime, COALESCE(f.clip_type, 'text'), COALESCE(f.image_width, 0), "
    "COALESCE(f.image_height, 0), COALESCE(f.ocr_status, 'not_applicable'), f.source_app, f.window_title, "
    "f.source_url, f.page_title, f.html_fragment, f.clipboard_formats "
    "FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid JOIN files f ON f.id = c.file_id "
    "WHERE chunks_fts MATCH ?1 LIMIT 10";

// Every generated row gets the same source app, window title and formats, so each looks like a
// captured text clip. Columns not listed take their table defaults.
constexpr std::string_view kInsertFile =
    "INSERT INTO files (path, content, mtime, source_app, window_title, clipboard_formats) VALUES (?1, ?2, ?3, "
    "'editor', 'Window', '[\"CF_UNICODETEXT\"]')";
// Each clip is written as a single chunk holding its whole text, at index 0 and position 0.
constexpr std::string_view kInsertChunk =
    "INSERT INTO chunks (file_id, chunk_index, content, position) VALUES (?1, 0, ?2, 0)";
// The rowid is set to the chunk's id, because the search joins on chunks_fts.rowid = chunks.id.
constexpr std::string_view kInsertChunkFts = "INSERT INTO chunks_fts (rowid, content) VALUES (?1, ?2)";
// The rowid is set to the file's id, which ties the files_fts row to its files row.
constexpr std::string_view kInsertFileFts = "INSERT INTO files_fts (rowid, path, content) VALUES (?1, ?2, ?3)";

// Queries of different reach: a frequent word, two words together, a rare word, a prefix.
const char* const kQueries[] = {"word7", "word3 word11", "word1999", "word12*"};

// A program context on the fake platform whose data folder holds a library of `clips` clips.
struct Library {
  // The folder name carries the tag and the clip count, so the "search" and "save" libraries of
  // each size stay apart. remove_all clears whatever an earlier run left there.
  explicit Library(int clips, const std::string& tag) {
    appdata = fs::temp_directory_path() / ("tallowby-bench-" + tag + "-" + std::to_string(clips));
    fs::remove_all(appdata);
    fs::create_directories(appdata);
    // This is set before fill(), since init_db finds the database through this fake system.
    platform.system.set_env("APPDATA", appdata.string());
    fill(clips);
  }
  ~Library() {
    runtime.shutdown();
    fs::remove_all(appdata);
  }

  void fill(int clips) {
    auto db = library::init_db(platform.system);
    // All inserts share one transaction, committed after the loop, instead of each insert
    // committing on its own.
    auto tx = library::sqlite::Transaction::begin(*db);
    // The fixed seed rebuilds the same texts on every run.
    std::mt19937 rng(42);
    // Zipf-like: low word numbers are common.
    std::geometric_distribution<int> word(0.02);
    // These four statements are prepared once. Each is reset before it is bound again for the next
    // clip.
    auto file = db->prepare(kInsertFile);
    auto chunk = db->prepare(kInsertChunk);
    auto chunk_fts = db->prepare(kInsertChunkFts);
    auto file_fts = db->prepare(kInsertFileFts);
    for (int i = 0; i < clips; ++i) {
      std::string text;
      // There are 24 words per clip. With p = 0.02 the draw has a mean of 49, and word0 is the
      // likeliest at 2%. The min() folds every draw of 1999 or more into word1999, which a
      // 0.98^1999 chance makes almost never appear.
      for (int w = 0; w < 24; ++w) text += "word" + std::to_string(std::min(word(rng), 1999)) + " ";
      const std::int64_t seconds = 1'600'000'000 + i;
      const std::string path = "clipboard://" + std::to_string(seconds);
      file->reset();
      file->bind(1, std::string_view(path)).bind(2, std::string_view(text)).bind(3, seconds);
      (void)file->run();
      // The rowid is read straight after its insert, before the next insert replaces it.
      const std::int64_t file_id = db->last_insert_rowid();
      chunk->reset();
      chunk->bind(1, file_id).bind(2, std::string_view(text));
      (void)chunk->run();
      const std::int64_t chunk_id = db->last_insert_rowid();
      chunk_fts->reset();
      chunk_fts->bind(1, chunk_id).bind(2, std::string_view(text));
      (void)chunk_fts->run();
      file_fts->reset();
      file_fts->bind(1, file_id).bind(2, std::string_view(path)).bind(3, std::string_view(text));
      (void)file_fts->run();
    }
    (void)tx->commit();
    // This sets the clock after every generated mtime; the largest, with 100,000 clips, is
    // 1,600,099,999.
    platform.system.set_unix_seconds(1'700'000'000);
  }

  // A sync command answers within the call.
  CommandReply invoke(const std::string& name, support::Json args) {
    // The reply callback must run before route_ipc_command returns, because *answer is read right
    // after the call. Only commands that answer within the call can go through this.
    std::optional<CommandReply> answer;
    route_ipc_command(app, CommandRequest{name, std::move(args), "main"},
                      [&answer](CommandReply reply) { answer = std::move(reply); });
    return std::move(*answer);
  }

  fs::path appdata;
  platform::fake::FakePlatform platform;
  support::Runtime runtime{1, 1};
  support::ManagedStates states;
  // The app is declared last because members are built in declaration order, and it takes
  // platform, runtime and states, which must exist first.
  AppContext app{platform.bundle(), runtime, states, ai_access::ServiceConfig{}};
};

Library& library_of(int clips, const std::string& tag) {
  // The static map builds each library once, on first use, under keys such as "search10000". The
  // map keeps it for every later run and destroys it at program exit.
  static std::map<std::string, std::unique_ptr<Library>> libraries;
  auto& slot = libraries[tag + std::to_string(clips)];
  if (!slot) slot = std::make_unique<Library>(clips, tag);
  return *slot;
}

using Clock = std::chrono::steady_clock;

void BM_Search(benchmark::State& state) {
  Library& lib = library_of(static_cast<int>(state.range(0)), "search");
  // A second connection for the bare query, opened before the timed loop starts.
  auto db = library::open_db(lib.platform.system);
  auto bare = db->prepare(kBareSearch);
  Clock::duration router_time{}, bare_time{};
  std::size_t i = 0;
  for (auto _ : state) {
    // Iteration i runs kQueries[i % 4], so all four queries take turns.
    const char* query = kQueries[i++ % std::size(kQueries)];
    const auto t0 = Clock::now();
    auto reply = lib.invoke("search", support::Json{{"query", query}});
    const auto t1 = Clock::now();
    bare->reset();
    bare->bind(1, std::string_view(query));
    auto rows = library::collect_rows<library::FileEntry>(*bare, library::map_file_entry_row);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(reply);
    benchmark::DoNotOptimize(rows);
    router_time += t1 - t0;
    bare_time += t2 - t1;
  }
  // The per-iteration averages are in microseconds. A router time of 300 µs against a bare time of
  // 100 µs gives a ratio of 3.
  const double n = static_cast<double>(state.iterations());
  const double router_us = std::chrono::duration<double, std::micro>(router_time).count() / n;
  const double bare_us = std::chrono::duration<double, std::micro>(bare_time).count() / n;
  state.counters["router_us"] = router_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio"] = router_us / bare_us;
}

void BM_SaveClipboardText(benchmark::State& state) {
  // The "save" tag gives this benchmark its own libraries, so clips it adds never reach the search
  // library.
  Library& lib = library_of(static_cast<int>(state.range(0)), "save");
  std::int64_t n = 0;
  for (auto _ : state) {
    // The clock moves one second per save, and the text carries the same counter, so no two saves
    // share a time or a text; the first save gets 1,700,000,000.
    lib.platform.system.set_unix_seconds(1'700'000'000 + n);
    auto reply = lib.invoke("save_clipboard_text", support::Json{{"text", "saved word5 text " + std::to_string(n++)}});
    benchmark::DoNotOptimize(reply);
  }
}

// What every library command pays before its own work: the connection and the schema steps.
void BM_InitDb(benchmark::State& state) {
  // This reuses the filled "search" library, so the schema steps run against an existing file of
  // the given size.
  Library& lib = library_of(static_cast<int>(state.range(0)), "search");
  for (auto _ : state) {
    auto db = library::init_db(lib.platform.system);
    benchmark::DoNotOptimize(db);
  }
}

// Each benchmark runs on libraries of 10,000 and 100,000 clips; saves are reported in
// milliseconds.
BENCHMARK(BM_InitDb)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveClipboardText)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
