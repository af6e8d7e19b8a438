// An application host without real windows: windows as plain records, emitted events logged,
// and a main loop that runs posted work on the thread that calls run() or drain_until(). Tests use
// it as their fake host; tallowby-invoke uses it to run commands without a display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/app_host.h"

namespace tallowby::platform {

struct FakeWindow {
  bool visible = false;
  double logical_width = 0;
  double logical_height = 0;
  PhysicalPosition position;
  double scale = 1.0;
};

struct EmittedEvent {
  std::string window_label;
  std::string event;
  std::string payload_json;
};

class InMemoryAppHost : public AppHost {
 public:
  InMemoryAppHost();

  void set_command_handler(std::function<void(IncomingCommand)> handler) override;
  void set_window_event_handler(std::function<void(WindowEvent&)> handler) override;
  void set_setup_hook(std::function<void()> hook) override;
  std::optional<int> run(std::string& error) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> fn) override;
  std::string app_version() const override { return TALLOWBY_VERSION; }
  void emit_to(std::string_view window_label, std::string_view event, const std::string& payload_json) override;

  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) const override;
  bool set_window_size(std::string_view label, double logical_width, double logical_height) override;
  bool set_window_position(std::string_view label, PhysicalPosition position) override;
  std::optional<PhysicalPosition> outer_position(std::string_view label) const override;
  std::optional<PhysicalSize> inner_size(std::string_view label) const override;
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;
  std::optional<double> scale_factor(std::string_view label) const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  std::optional<Monitor> primary_monitor() const override;

  // Test controls.
  bool deliver_window_event(WindowEvent& event);
  // Runs posted work until `done` answers true or `timeout` passes without it; answers `done()`.
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  std::vector<EmittedEvent> emitted() const;
  std::optional<int> exit_code() const;
  void set_monitor(Monitor monitor);
  FakeWindow window(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<EmittedEvent> emitted_;
  std::optional<int> exit_code_;
  Monitor monitor_;
  std::function<void(IncomingCommand)> command_handler_;
  std::function<void(WindowEvent&)> window_event_handler_;
  std::function<void()> setup_hook_;
};

}  // namespace tallowby::platform
