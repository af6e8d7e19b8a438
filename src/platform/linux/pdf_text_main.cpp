// tallowby-pdf-text PAGES BYTES MILLISECONDS MEMORY: writes the text of the PDF file open on its
// standard input to its standard output and exits 0, or writes why it could not and exits 1.
// poppler cannot be stopped inside a page, and one page can take seconds and gigabytes: run
// apart, under limits set before the first byte is read, the reader can be stopped at any point
// and whatever it does ends with it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "platform/linux/pdf_reader.h"

namespace {

using tallowby::platform::PdfLimits;

constexpr int kFailed = 1;
constexpr std::string_view kOutOfMemory = "the PDF file needs more memory than its reader may take";

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the reader holds goes with the process: no destructor or exit handler runs (a leak
// checker of a sanitized build among them, which would turn an answer into a failure).
[[noreturn]] void end(int status) { ::_exit(status); }

[[noreturn]] void fail_with(std::string_view why) {
  (void)write_all(why);
  end(kFailed);
}

// Called where an allocation fails, so only what is safe there: one write and an exit.
[[noreturn]] void out_of_memory() {
  (void)write_all(kOutOfMemory);
  ::_exit(kFailed);
}

// poppler's own allocator, failing, writes this to the standard error and aborts.
constexpr std::string_view kReaderOutOfMemory = "Out of memory";
// The read end of the pipe that is the standard error; -1 without one.
int error_output = -1;

// An abort after poppler said it ran out of memory is the memory limit's doing; any other is a
// failure of the reader's.
void on_abort(int) {
  char said[256];
  const ssize_t n = ::read(error_output, said, sizeof said);
  if (n > 0 && std::string_view(said, static_cast<std::size_t>(n)).find(kReaderOutOfMemory) != std::string_view::npos) {
    out_of_memory();
  }
  (void)write_all("the PDF reader failed");
  ::_exit(kFailed);
}

// The standard error becomes a pipe of the helper's own that nothing blocks on (it is never
// read but here), so that an abort can tell why it came.
void watch_aborts() {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  if (::dup2(ends[1], STDERR_FILENO) < 0) return;
  ::close(ends[1]);
  error_output = ends[0];
  struct sigaction action {};
  action.sa_handler = on_abort;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
}

std::optional<std::uint64_t> number(const char* text) {
  std::uint64_t value = 0;
  const std::string_view s(text);
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool set_limit(int resource, std::uint64_t value) {
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return ::setrlimit(resource, &limit) == 0;
}

// Address space covers every allocation, poppler's C ones too. The sanitizers reserve terabytes
// of it for their shadow memory, so a sanitized build reads without it (time and text are still
// bounded).
bool limit_memory(std::uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  return true;
#else
  return set_limit(RLIMIT_AS, bytes);
#endif
}

// The processor time a runaway page may take before the system ends it, a second past the
// budget: the program's own deadline comes first while it is there to keep it.
bool limit_processor_time(std::uint64_t milliseconds) {
  const std::uint64_t seconds = milliseconds / 1000 + 1;
  rlimit limit{static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds + 1)};
  return ::setrlimit(RLIMIT_CPU, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the program that started it, is never inspected by other processes, and never
  // gains rights through what it could run.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::prctl(PR_SET_DUMPABLE, 0);
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  if (argc != 5) fail_with("usage: tallowby-pdf-text PAGES BYTES MILLISECONDS MEMORY");
  const auto pages = number(argv[1]);
  const auto bytes = number(argv[2]);
  const auto milliseconds = number(argv[3]);
  const auto memory = number(argv[4]);
  if (!pages || !bytes || !milliseconds || !memory || *pages > UINT32_MAX) fail_with("invalid limits");
  const PdfLimits limits{static_cast<std::uint32_t>(*pages), *bytes, std::chrono::milliseconds(*milliseconds), *memory};

  if (!limit_memory(limits.max_memory) || !limit_processor_time(*milliseconds) || !set_limit(RLIMIT_FSIZE, 0) ||
      !set_limit(RLIMIT_CORE, 0)) {
    fail_with("the PDF reader's limits cannot be set");
  }
  std::set_new_handler(out_of_memory);
  watch_aborts();

  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) fail_with("no PDF file to read");
  if (st.st_size == 0) fail_with("not a readable PDF file");
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
  if (mapped == MAP_FAILED) fail_with(errno == ENOMEM ? kOutOfMemory : std::string_view("the PDF file cannot be read"));
  auto text =
      tallowby::platform::linux_os::read_pdf_text(std::string_view(static_cast<const char*>(mapped), size), limits);
  if (!text) fail_with(text.error());
  end(write_all(*text) ? 0 : kFailed);
}
