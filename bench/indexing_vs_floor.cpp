// Indexing 1,000 small text files with scan_and_store, against its floor: the same files read
// and the same rows inserted with reused statements in one transaction. Prints min and median
// of several runs of each, and their ratio. Usage: indexing_vs_floor [runs] (default 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"
#include "library/store/chunks.h"
#include "library/sources/sources.h"
#include "library/store/store.h"
#include "platform/fake/fake_system.h"
#include "platform/linux/linux_documents.h"
#include "platform/linux/linux_source_files.h"

namespace {

using tallowby::bench::Figures;
using tallowby::bench::figures;

namespace fs = std::filesystem;
namespace sqlite = tallowby::support::sqlite;
using namespace tallowby;
using Clock = std::chrono::steady_clock;

// With 100 files per folder, the 1,000 files fill folder-0 to folder-9.
constexpr int kFiles = 1000;
constexpr int kFilesPerFolder = 100;

// The real clock: indexing hands the write lock back by elapsed time.
class BenchSystem : public platform::fake::FakeSystem {
 public:
  // Nanoseconds from steady_clock, the same clock this bench times with.
  std::uint64_t monotonic_ns() const override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  }
};

// A URL and accented words sit among the plain words, so the text is not only ASCII letters. A
// newline follows every twelfth word.
std::string prose(std::mt19937& rng, std::size_t words) {
  static const char* kWords[] = {"harbour", "ledger", "quarterly", "figures", "lantern", "report", "meeting", "draft",
                                 "invoice", "summary", "budget", "north", "review", "notes", "https://example.com/a",
                                 "caf\u00e9", "na\u00efve", "\u00fcber", "deadline", "owner", "shipment"};
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    text += kWords[rng() % std::size(kWords)];
    text += (i % 12 == 11) ? "\n" : " ";
  }
  return text;
}

fs::path scratch(const std::string& name) {
  // A random suffix keeps one run's folders apart from another's.
  return fs::temp_directory_path() / ("tallowby-bench-" + name + "-" + std::to_string(std::random_device{}()));
}

// Small text files of 20 to 300 words (about 0.15 to 2.5 KB), some just over one chunk.
struct Corpus {
  fs::path root = scratch("corpus");
  Corpus() {
    // With seed 11 the corpus is the same every run; 20 + rng() % 280 gives 20 to 299 words.
    std::mt19937 rng(11);
    for (int i = 0; i < kFiles; ++i) {
      const fs::path dir = root / ("folder-" + std::to_string(i / kFilesPerFolder));
      fs::create_directories(dir);
      std::ofstream(dir / ("note-" + std::to_string(i) + (i % 2 ? ".md" : ".txt"))) << prose(rng, 20 + rng() % 280);
    }
  }
  ~Corpus() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

struct Library {
  fs::path appdata = scratch("appdata");
  BenchSystem system;
  platform::linux_os::LinuxDocuments documents;
  platform::linux_os::LinuxSourceFiles files;
  // Each Library is a fresh, empty folder, so both sides start from the same empty schema.
  Library() {
    fs::create_directories(appdata);
    system.set_env("APPDATA", appdata.string());
    // The schema exists before either side is timed.
    if (!library::init_db(system)) throw std::runtime_error("could not create the library");
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(appdata, ec);
  }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The size check runs after the time is taken, so checking is never timed. It throws unless all
// 1,000 files were stored.
double time_scan_and_store(const Corpus& corpus) {
  Library lib;
  const auto start = Clock::now();
  auto stored = library::scan_and_store(lib.system, lib.files, lib.documents, corpus.root.string());
  const double took = seconds_since(start);
  if (!stored || stored->size() != static_cast<std::size_t>(kFiles)) throw std::runtime_error("indexing stored too little");
  return took;
}

// Throws with SQLite's message rather than return a failed statement.
sqlite::Statement prepare(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  return std::move(*stmt);
}

// The reset after each run lets the same statement be bound and run again for the next row.
void run(sqlite::Statement& stmt) {
  if (!stmt.run()) throw std::runtime_error(stmt.error_message());
  stmt.reset();
}

// Opening the connection is inside the timed span. The statements are prepared once and reused,
// and BEGIN and COMMIT wrap every insert in one transaction.
double time_floor(const Corpus& corpus) {
  Library lib;
  const auto start = Clock::now();
  auto db = library::open_db(lib.system);
  if (!db) throw std::runtime_error(db.error());
  auto insert_file = prepare(*db, "INSERT INTO files (path, content, mtime) VALUES (?1, ?2, ?3)");
  auto insert_chunk = prepare(*db, "INSERT INTO chunks (file_id, chunk_index, content, position) VALUES (?1, ?2, ?3, ?4)");
  auto insert_chunk_fts = prepare(*db, "INSERT INTO chunks_fts (rowid, content) VALUES (?1, ?2)");
  auto insert_file_fts = prepare(*db, "INSERT INTO files_fts (rowid, path, content) VALUES (?1, ?2, ?3)");
  if (!db->exec("BEGIN")) throw std::runtime_error("begin");
  for (const auto& entry : fs::recursive_directory_iterator(corpus.root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = entry.path().string();
    // The file clock's time is converted to system time, then to whole Unix seconds for the mtime
    // column.
    const auto mtime = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(entry.last_write_time()).time_since_epoch()).count();
    insert_file.bind(1, path).bind(2, text).bind(3, static_cast<std::int64_t>(mtime));
    run(insert_file);
    const std::int64_t file_id = db->last_insert_rowid();
    // The library's own chunk cutting and positions, so the floor writes the same chunk rows as
    // indexing.
    const auto chunks = library::cut_into_chunks(text);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      insert_chunk.bind(1, file_id).bind(2, static_cast<std::int64_t>(i)).bind(3, chunks[i]).bind(4, library::chunk_position(i));
      run(insert_chunk);
      // The rowid is the chunk id just inserted, read before the next insert replaces it.
      insert_chunk_fts.bind(1, db->last_insert_rowid()).bind(2, chunks[i]);
      run(insert_chunk_fts);
    }
    // file_id was saved earlier, because last_insert_rowid now points at the file's last chunk.
    insert_file_fts.bind(1, file_id).bind(2, path).bind(3, text);
    run(insert_file_fts);
  }
  if (!db->exec("COMMIT")) throw std::runtime_error("commit");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric or zero argument makes atoi return 0, which max() raises to 1 run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The corpus is written once and read by every run of both sides.
  const Corpus corpus;
  std::vector<double> today, floor;
  // Alternating the two keeps a change in the machine's load from favouring one side.
  for (int i = 0; i < runs; ++i) {
    today.push_back(time_scan_and_store(corpus));
    floor.push_back(time_floor(corpus));
  }
  // figures() sorts a copy; with 5 runs the median is the third smallest.
  const Figures t = figures(today);
  const Figures f = figures(floor);
  std::printf("indexing 1,000 small text files (scan_and_store), %d runs\n", runs);
  std::printf("  today  min %.3f s  median %.3f s\n", t.min, t.median);
  std::printf("  floor  min %.3f s  median %.3f s  (read + the same rows in one transaction)\n", f.min, f.median);
  // A ratio above 1 means scan_and_store took longer; 0.6 s against 0.3 s prints 2.00x.
  std::printf("  ratio  min %.2fx    median %.2fx   (goal: within 2x)\n", t.min / f.min, t.median / f.median);
  return 0;
}
