// Folder indexing throughput: files and bytes per second over 2,000 text files and 100 DOCX
// and PDF files, on a fresh library and again on an unchanged one.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "../tests/unit/library/document_fixtures.h"
#include "library/sources/sources.h"
#include "platform/fake/fake_system.h"
#include "platform/linux/linux_documents.h"
#include "platform/linux/linux_source_files.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowby;

// These sizes add up to 2,100 files, the count Corpus::files and the files/s counter use.
constexpr int kTextFiles = 2000;
constexpr int kDocxFiles = 50;
constexpr int kPdfFiles = 50;

// Each word is drawn from the fourteen below, with a newline after every twelfth word (i = 11, 23,
// …).
std::string prose(std::mt19937& rng, std::size_t words) {
  static const char* kWords[] = {"harbour", "ledger", "quarterly", "figures", "lantern", "report", "meeting",
                                 "draft", "invoice", "summary", "budget", "north", "review", "notes"};
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    text += kWords[rng() % std::size(kWords)];
    text += (i % 12 == 11) ? "\n" : " ";
  }
  return text;
}

struct Corpus {
  fs::path root = fs::temp_directory_path() / "tallowby-bench-corpus";
  std::uint64_t bytes = 0;
  int files = kTextFiles + kDocxFiles + kPdfFiles;

  // The old tree is removed first. With 100 notes per folder the notes land in folder-0 to
  // folder-19; odd i gives .md and even i gives .txt; each note holds 200 to 1,399 words.
  Corpus() {
    fs::remove_all(root);
    std::mt19937 rng(7);
    for (int i = 0; i < kTextFiles; ++i) {
      const fs::path dir = root / ("folder-" + std::to_string(i / 100));
      fs::create_directories(dir);
      std::ofstream(dir / ("note-" + std::to_string(i) + (i % 2 ? ".md" : ".txt"))) << prose(rng, 200 + rng() % 1200);
    }
    fs::create_directories(root / "documents");
    for (int i = 0; i < kDocxFiles; ++i) {
      std::vector<std::vector<std::string>> paragraphs;
      for (int p = 0; p < 30; ++p) paragraphs.push_back({prose(rng, 20), prose(rng, 20)});
      // DOCX files alternate by parity between zstd and bzip2 compression.
      testing::write_docx(root / "documents" / ("letter-" + std::to_string(i) + ".docx"),
                          testing::docx_document(paragraphs), i % 2 ? testing::ZipMethod::zstd : testing::ZipMethod::bzip2);
    }
    for (int i = 0; i < kPdfFiles; ++i) {
      std::vector<std::string> left, right;
      for (int l = 0; l < 40; ++l) {
        left.push_back(prose(rng, 6));
        right.push_back(prose(rng, 6));
      }
      testing::write_two_column_pdf(root / "documents" / ("paper-" + std::to_string(i) + ".pdf"), left, right);
    }
    // The sizes are summed after every file is written, so MB/s uses the bytes actually on disk.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) bytes += e.file_size();
    }
  }
  ~Corpus() { fs::remove_all(root); }
};

// A function-local static builds the corpus once, on first call, and both benchmarks share it. Its
// destructor removes it at exit.
Corpus& corpus() {
  static Corpus c;
  return c;
}

struct Library {
  fs::path appdata = fs::temp_directory_path() / "tallowby-bench-appdata";
  platform::fake::FakeSystem system;
  platform::linux_os::LinuxDocuments documents;
  platform::linux_os::LinuxSourceFiles files;
  Library() {
    fs::remove_all(appdata);
    fs::create_directories(appdata);
    system.set_env("APPDATA", appdata.string());
  }
  ~Library() { fs::remove_all(appdata); }
};

void report(benchmark::State& state, std::size_t stored) {
  const Corpus& c = corpus();
  // kIsRate divides by the elapsed time, so files × iterations becomes files per second.
  state.counters["files/s"] = benchmark::Counter(double(c.files) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(c.bytes) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["stored"] = double(stored);
}

void BM_IndexFreshLibrary(benchmark::State& state) {
  const std::string dir = corpus().root.string();
  std::size_t stored = 0;
  for (auto _ : state) {
    // Pausing keeps the making and removal of each fresh library folder out of the timed span;
    // lib.reset() runs the removing destructor.
    state.PauseTiming();
    auto lib = std::make_unique<Library>();
    state.ResumeTiming();
    // stored keeps the count from the last iteration only.
    stored = library::scan_and_store(lib->system, lib->files, lib->documents, dir)->size();
    state.PauseTiming();
    lib.reset();
    state.ResumeTiming();
  }
  report(state, stored);
}
BENCHMARK(BM_IndexFreshLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_IndexUnchangedLibrary(benchmark::State& state) {
  const std::string dir = corpus().root.string();
  Library lib;
  (void)library::scan_and_store(lib.system, lib.files, lib.documents, dir);
  std::size_t stored = 0;
  for (auto _ : state) stored = library::scan_and_store(lib.system, lib.files, lib.documents, dir)->size();
  report(state, stored);
}
BENCHMARK(BM_IndexUnchangedLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
