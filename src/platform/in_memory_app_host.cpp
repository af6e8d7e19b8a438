/*
 * An application host kept in memory: window state, emitted events and the monitor sit behind one
 * mutex, and posted work waits in a queue that run() or drain_until() empties on the calling
 * thread. Posted functions run with the lock released, so they may post more work or call any
 * other member. exit() only records a code and wakes the loop, which returns it once the queue is
 * empty.
 */
#include "platform/in_memory_app_host.h"

#include <cmath>

namespace tallowby::platform {

// Starts with the main window shown and the glint window hidden, both at scale 1.0, on one
// monitor.
InMemoryAppHost::InMemoryAppHost() {
  windows_.emplace(std::string(kMainWindow), FakeWindow{true, 1280, 780, {100, 100}, 1.0});
  windows_.emplace(std::string(kGlintWindow), FakeWindow{false, 88, 88, {0, 0}, 1.0});
  monitor_ = Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
}

void InMemoryAppHost::set_command_handler(std::function<void(IncomingCommand)> handler) {
  command_handler_ = std::move(handler);
}
void InMemoryAppHost::set_window_event_handler(std::function<void(WindowEvent&)> handler) {
  window_event_handler_ = std::move(handler);
}
void InMemoryAppHost::set_setup_hook(std::function<void()> hook) { setup_hook_ = std::move(hook); }

std::optional<int> InMemoryAppHost::run(std::string&) {
  // The hook runs once, before any posted work.
  if (setup_hook_) setup_hook_();
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      // Wakes for new work or an exit code; the queue is emptied before the exit code is returned,
      // so work posted before exit() still runs.
      wake_.wait(lock, [&] { return !posted_.empty() || exit_code_; });
      if (posted_.empty()) return exit_code_;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // Called outside the lock, so it can post again without deadlocking.
    fn();
  }
}

void InMemoryAppHost::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
  // Wakes a run() that is waiting on an empty queue.
  wake_.notify_all();
}

void InMemoryAppHost::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
  wake_.notify_all();
}

void InMemoryAppHost::emit_to(std::string_view window_label, std::string_view event, const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(window_label), std::string(event), payload_json});
}

bool InMemoryAppHost::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = true;
  return true;
}

bool InMemoryAppHost::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = false;
  return true;
}

bool InMemoryAppHost::is_window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool InMemoryAppHost::set_window_size(std::string_view label, double w, double h) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.logical_width = w;
  it->second.logical_height = h;
  return true;
}

bool InMemoryAppHost::set_window_position(std::string_view label, PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.position = position;
  return true;
}

std::optional<PhysicalPosition> InMemoryAppHost::outer_position(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.position;
}

std::optional<PhysicalSize> InMemoryAppHost::inner_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const auto& w = it->second;
  // Physical size is the logical size times the scale, rounded: 88 logical at scale 1.25 gives
  // 110.
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(w.logical_width * w.scale)),
                      static_cast<std::uint32_t>(std::lround(w.logical_height * w.scale))};
}

// The fake windows have no frame, so the outer size equals the inner size.
std::optional<PhysicalSize> InMemoryAppHost::outer_size(std::string_view label) const { return inner_size(label); }

std::optional<double> InMemoryAppHost::scale_factor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.scale;
}

// One monitor serves every window, whatever the label.
std::optional<Monitor> InMemoryAppHost::current_monitor(std::string_view) const {
  std::lock_guard lock(mutex_);
  return monitor_;
}

std::optional<Monitor> InMemoryAppHost::primary_monitor() const {
  std::lock_guard lock(mutex_);
  return monitor_;
}

bool InMemoryAppHost::deliver_window_event(WindowEvent& event) {
  bool prevent = false;
  bool* const given = event.prevent_close;
  // A close request without a flag of its own borrows a local one, so the handler can still veto
  // it.
  if (event.kind == WindowEvent::Kind::close_requested && given == nullptr) event.prevent_close = &prevent;
  if (window_event_handler_) window_event_handler_(event);
  const bool prevented = event.prevent_close ? *event.prevent_close : false;
  // Restores the caller's pointer so the event never keeps pointing at the local flag after
  // return.
  event.prevent_close = given;
  return prevented;
}

bool InMemoryAppHost::drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      // The deadline covers the whole drain, not each item; it ends early only when the queue
      // stays empty until then.
      if (!wake_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) break;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
  // Asked once more, since the last item run may have satisfied it.
  return done();
}

std::vector<EmittedEvent> InMemoryAppHost::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::optional<int> InMemoryAppHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void InMemoryAppHost::set_monitor(Monitor monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

FakeWindow InMemoryAppHost::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // An unknown label reads as a default window: hidden and of zero size.
  return it == windows_.end() ? FakeWindow{} : it->second;
}

}  // namespace tallowby::platform
