// The label slot is thread_local, so it needs no lock; the sink is swapped atomically and every
// call into it happens after the slot has been read, so a sink may record or relabel itself.
#include "support/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace tallowby::support {

namespace {

thread_local DiagnosticLabel t_label;

std::atomic<std::shared_ptr<DiagnosticSink>>& installed_sink() {
  static std::atomic<std::shared_ptr<DiagnosticSink>> sink;
  return sink;
}

void deliver(DiagnosticRecord record) {
  if (auto sink = installed_sink().load()) sink->record(record);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Writes each line whole under one lock, so lines from concurrent threads never interleave; a
// line that cannot be written is dropped.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* file) : file_(file) {}
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    (void)std::fwrite(line.data(), 1, line.size(), file_);
    (void)std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

// One JSON object per line, appended to a file.
class JsonLinesFileSink : public DiagnosticSink {
 public:
  explicit JsonLinesFileSink(OwnedFile file) : file_(std::move(file)), writer_(file_.get()) {}

  void record(const DiagnosticRecord& record) override {
    write({{"label", record.label}, {"event", record.event}, {"value", record.value}});
  }
  void span(std::string_view name, std::uint64_t elapsed_ns) override {
    write({{"span", std::string(name)}, {"elapsed_ms", static_cast<double>(elapsed_ns) / 1e6}});
  }

 private:
  void write(const Json& line) { writer_.write(support::dump_compact(line) + "\n"); }

  OwnedFile file_;
  LineWriter writer_;
};

// One plain line per event or span on standard error, for reading while trying an application:
// the event's name and its small object (which element, which state, which step), or the span's
// name and time. Values never hold the user's text, so neither does a line.
class StandardErrorSink : public DiagnosticSink {
 public:
  StandardErrorSink() : writer_(stderr) {}

  void record(const DiagnosticRecord& record) override {
    std::string line(kStandardErrorPrefix);
    if (!record.label.empty()) line += "[" + record.label + "] ";
    line += record.event + " " + support::dump_compact(record.value) + "\n";
    writer_.write(line);
  }
  void span(std::string_view name, std::uint64_t elapsed_ns) override {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", static_cast<double>(elapsed_ns) / 1e6);
    writer_.write(std::string(kStandardErrorPrefix) + "span " + std::string(name) + " " + elapsed + " ms\n");
  }

 private:
  LineWriter writer_;
};

// Hands each record and span to every sink in turn.
class FanOutSink : public DiagnosticSink {
 public:
  explicit FanOutSink(std::vector<std::shared_ptr<DiagnosticSink>> sinks) : sinks_(std::move(sinks)) {}
  void record(const DiagnosticRecord& record) override {
    for (const auto& sink : sinks_) sink->record(record);
  }
  void span(std::string_view name, std::uint64_t elapsed_ns) override {
    for (const auto& sink : sinks_) sink->span(name, elapsed_ns);
  }

 private:
  std::vector<std::shared_ptr<DiagnosticSink>> sinks_;
};

}  // namespace

void set_diagnostic_sink(std::shared_ptr<DiagnosticSink> sink) { installed_sink().store(std::move(sink)); }

std::shared_ptr<DiagnosticSink> diagnostic_sink_from_environment(const Environment& environment) {
  std::vector<std::shared_ptr<DiagnosticSink>> sinks;
  if (environment.env(std::string(kStandardErrorDiagnosticsVariable)) == "1") {
    sinks.push_back(std::make_shared<StandardErrorSink>());
  }
  if (const auto path = environment.env(std::string(kDiagnosticsFileVariable)); path && !path->empty()) {
    if (OwnedFile file{std::fopen(path->c_str(), "a")}) sinks.push_back(std::make_shared<JsonLinesFileSink>(std::move(file)));
  }
  if (sinks.empty()) return nullptr;
  if (sinks.size() == 1) return sinks.front();
  return std::make_shared<FanOutSink>(std::move(sinks));
}

DiagnosticLabel set_diagnostic_label(std::string label) {
  return std::exchange(t_label, DiagnosticLabel(std::move(label)));
}

void restore_diagnostic_label(DiagnosticLabel previous) { t_label = std::move(previous); }

void record_diagnostic(std::string_view event, Json value) {
  if (!t_label) return;
  DiagnosticRecord record{*t_label, std::string(event), std::move(value)};
  deliver(std::move(record));
}

void record_labelled_diagnostic(std::string_view label, std::string_view event, Json value) {
  deliver(DiagnosticRecord{std::string(label), std::string(event), std::move(value)});
}

TimingSpan::TimingSpan(const MonotonicClock& clock, std::string_view name)
    : clock_(clock), name_(name), start_ns_(clock.monotonic_ns()) {}

void TimingSpan::end() {
  if (ended_) return;
  ended_ = true;
  const std::uint64_t now = clock_.monotonic_ns();
  if (auto sink = installed_sink().load()) sink->span(name_, now >= start_ns_ ? now - start_ns_ : 0);
}

}  // namespace tallowby::support
