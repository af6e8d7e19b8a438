// The desktop application host: the two windows with their pages, the page bridge, host events,
// window events, the main loop and exit. Sizes are logical units; positions physical pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowby::platform {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kGlintWindow = "glint";

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// Who the application is, fixed when the program is built.
struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
};

// One window as the host creates it when the main loop is ready. Sizes are logical units;
// a minimum of 0 x 0 means none. No position: the system places the window.
struct WindowSpec {
  std::string_view label;
  std::string_view page;  // a document at the root of the page bundle
  std::string_view title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool always_on_top = false;
  bool in_taskbar = true;
  bool focusable = true;
};

// Everything the host needs to build the application: identity, windows and the icon's path
// inside the page bundle. It refers to constants that live as long as the program.
struct AppSpec {
  AppIdentity identity;
  std::span<const WindowSpec> windows;
  std::string_view icon;
};

// One reply for one command request: `ok` with the JSON success value, or not with the JSON
// error value. Safe to call from any thread; the host delivers it on its main thread.
using CommandReplyFn = std::function<void(bool ok, std::string json)>;

struct IncomingCommand {
  std::string name;
  std::string args_json;     // the page's argument object, as JSON text
  std::string window_label;  // the real calling window, never a value the page sent
  CommandReplyFn reply;
};

struct WindowEvent {
  enum class Kind { moved, close_requested, other };
  Kind kind = Kind::other;
  std::string window_label;
  PhysicalPosition position;  // for moved: the outer position
  // For close_requested: set to true by a handler to keep the window open.
  bool* prevent_close = nullptr;
};

class AppHost {
 public:
  virtual ~AppHost() = default;

  // Every page command goes to this handler, on the main thread.
  virtual void set_command_handler(std::function<void(IncomingCommand)> handler) = 0;
  virtual void set_window_event_handler(std::function<void(WindowEvent&)> handler) = 0;
  // Runs once on the main thread after both windows exist.
  virtual void set_setup_hook(std::function<void()> hook) = 0;

  // Creates `main` (shown) and `glint` (hidden), runs the setup hook and the main loop.
  // Answers the exit code given to exit(), or nullopt with `error` set when the loop cannot start.
  virtual std::optional<int> run(std::string& error) = 0;
  // Ends the main loop; run() then answers `code`. Callable from any thread.
  virtual void exit(int code) = 0;
  // Runs `fn` on the main thread. Callable from any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;

  virtual std::string app_version() const = 0;

  // Sends a host event with a JSON payload to one window's page.
  virtual void emit_to(std::string_view window_label, std::string_view event, const std::string& payload_json) = 0;

  // Window operations; each answers false when the window does not exist or the call fails.
  // Showing a window that can take the focus also raises it and gives it the focus.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool is_window_visible(std::string_view label) const = 0;
  virtual bool set_window_size(std::string_view label, double logical_width, double logical_height) = 0;
  virtual bool set_window_position(std::string_view label, PhysicalPosition position) = 0;
  virtual std::optional<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual std::optional<PhysicalSize> inner_size(std::string_view label) const = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual std::optional<double> scale_factor(std::string_view label) const = 0;
  virtual std::optional<Monitor> current_monitor(std::string_view label) const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
};

}  // namespace tallowby::platform
