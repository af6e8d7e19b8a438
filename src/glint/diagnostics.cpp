// The label slot is thread_local, so it needs no lock; the sink is swapped atomically and every
// call into it happens after the slot has been read, so a sink may record or relabel itself.
#include "glint/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace tallowby::glint {

namespace {

// Each thread has its own label; record_diagnostic drops events on a thread that has none.
thread_local DiagnosticLabel t_label;

std::atomic<std::shared_ptr<DiagnosticSink>>& installed_sink() {
  // A function-local static is built on first use, so any caller sees it initialised whatever the
  // startup order.
  static std::atomic<std::shared_ptr<DiagnosticSink>> sink;
  return sink;
}

void deliver(DiagnosticRecord record) {
  // load copies the shared pointer, so the sink stays alive through the call even if another is
  // installed meanwhile.
  if (auto sink = installed_sink().load()) sink->record(record);
}

// One JSON object per line, appended; a line that cannot be written is dropped.
class JsonLinesFileSink : public DiagnosticSink {
 public:
  explicit JsonLinesFileSink(std::FILE* file) : file_(file) {}

  void record(const DiagnosticRecord& record) override {
    write({{"label", record.label}, {"event", record.event}, {"value", record.value}});
  }
  void span(std::string_view name, std::uint64_t elapsed_ns) override {
    write({{"span", std::string(name)}, {"elapsed_ms", static_cast<double>(elapsed_ns) / 1e6}});
  }

 private:
  void write(const support::Json& line) {
    // The line is built outside the lock; the lock only keeps concurrent lines from interleaving,
    // and each is flushed at once.
    const std::string text = support::dump_compact(line) + "\n";
    std::lock_guard lock(mutex_);
    (void)std::fwrite(text.data(), 1, text.size(), file_.get());
    (void)std::fflush(file_.get());
  }

  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::mutex mutex_;
  // The file is closed when the last owner of the sink releases it.
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace

void set_diagnostic_sink(std::shared_ptr<DiagnosticSink> sink) { installed_sink().store(std::move(sink)); }

std::shared_ptr<DiagnosticSink> diagnostic_sink_from_environment(const platform::System& system) {
  const auto path = system.env(std::string(kDiagnosticsFileVariable));
  // An unset or empty variable installs no file sink.
  if (!path || path->empty()) return nullptr;
  std::FILE* file = std::fopen(path->c_str(), "a");
  if (file == nullptr) return nullptr;
  return std::make_shared<JsonLinesFileSink>(file);
}

DiagnosticLabel set_diagnostic_label(std::string label) {
  // Answers the old label for the caller to hand back to restore_diagnostic_label.
  return std::exchange(t_label, DiagnosticLabel(std::move(label)));
}

void restore_diagnostic_label(DiagnosticLabel previous) { t_label = std::move(previous); }

void record_diagnostic(std::string_view event, support::Json value) {
  if (!t_label) return;
  DiagnosticRecord record{*t_label, std::string(event), std::move(value)};
  deliver(std::move(record));
}

// Needs no thread label, since the label is given.
void record_labelled_diagnostic(std::string_view label, std::string_view event, support::Json value) {
  deliver(DiagnosticRecord{std::string(label), std::string(event), std::move(value)});
}

TimingSpan::TimingSpan(const platform::System& clock, std::string_view name)
    : clock_(clock), name_(name), start_ns_(clock.monotonic_ns()) {}

void TimingSpan::end() {
  // Only the first end reports a span.
  if (ended_) return;
  ended_ = true;
  const std::uint64_t now = clock_.monotonic_ns();
  // A clock reading below the start gives 0 rather than a wrapped-around huge value.
  if (auto sink = installed_sink().load()) sink->span(name_, now >= start_ns_ ? now - start_ns_ : 0);
}

}  // namespace tallowby::glint
