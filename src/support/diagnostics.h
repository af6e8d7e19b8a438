// The diagnostics hook: a per-thread label that groups the events of one attempt, named event
// records, timing spans, and the one process-wide sink they go to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/environment.h"
#include "support/json.h"
#include "support/monotonic_clock.h"

namespace tallowby::support {

// The content of a thread's label slot; the empty text is a present label.
using DiagnosticLabel = std::optional<std::string>;

struct DiagnosticRecord {
  std::string label;
  std::string event;
  Json value;
};

// Where records and span timings end up. Called from any thread, also concurrently.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void record(const DiagnosticRecord& record) = 0;
  virtual void span(std::string_view name, std::uint64_t elapsed_ns) = 0;
};

// Replaces the process's sink; nullptr (the start) discards everything.
void set_diagnostic_sink(std::shared_ptr<DiagnosticSink> sink);

// The environment settings that ask for diagnostics: the file to append JSON lines to, and "1"
// for one plain line per event and span on standard error.
inline constexpr std::string_view kDiagnosticsFileVariable = "TALLOWBY_DIAGNOSTICS_FILE";
inline constexpr std::string_view kStandardErrorDiagnosticsVariable = "TALLOWBY_GLINT_DIAGNOSTICS";
// What each line on standard error starts with.
inline constexpr std::string_view kStandardErrorPrefix = "[Tallowby Glint] ";
// The sink the environment asks for (both when it asks for both), or nullptr for none.
std::shared_ptr<DiagnosticSink> diagnostic_sink_from_environment(const Environment& environment);

// Puts `label` into the calling thread's slot and returns what was there.
DiagnosticLabel set_diagnostic_label(std::string label);
// Puts `previous` (a label or absent) back into the calling thread's slot.
void restore_diagnostic_label(DiagnosticLabel previous);

// Holds a label for the length of a scope and puts the previous content back on every way out.
class DiagnosticLabelScope {
 public:
  explicit DiagnosticLabelScope(std::string label) : previous_(set_diagnostic_label(std::move(label))) {}
  ~DiagnosticLabelScope() { restore_diagnostic_label(std::move(previous_)); }
  DiagnosticLabelScope(const DiagnosticLabelScope&) = delete;
  DiagnosticLabelScope& operator=(const DiagnosticLabelScope&) = delete;

 private:
  DiagnosticLabel previous_;
};

// Records under the calling thread's label; without one the value is dropped.
void record_diagnostic(std::string_view event, Json value);
// Records under `label` whatever the thread's slot holds.
void record_labelled_diagnostic(std::string_view label, std::string_view event, Json value);

// A named span on the monotonic clock; it ends at end() or when its scope is left.
class TimingSpan {
 public:
  TimingSpan(const MonotonicClock& clock, std::string_view name);
  ~TimingSpan() { end(); }
  TimingSpan(const TimingSpan&) = delete;
  TimingSpan& operator=(const TimingSpan&) = delete;
  // Hands the name and the elapsed time to the sink; later calls do nothing.
  void end();

 private:
  const MonotonicClock& clock_;
  std::string name_;
  std::uint64_t start_ns_;
  bool ended_ = false;
};

}  // namespace tallowby::support
