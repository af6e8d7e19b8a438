// The application host on GTK 3 and WebKitGTK: the windows with their web views, window events,
// the page's dialogs and the main loop; each window's page talks to it through its page
// transport, and the pages come from the bundle's scheme.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/app_host.h"
#include "platform/linux/bundle_scheme.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/page_transport.h"
#include "support/result.h"

namespace tallowby::platform::linux_os {

// The generated application context: the application's settings checked against the page bundle
// (every window's page is in it) and the decoded window icon. Built once before the main loop.
struct HostContext {
  AppSpec spec;
  GObjectPtr<GdkPixbuf> icon;  // 32 x 32 RGBA
};

class HeldReplies;

class GtkAppHost final : public AppHost {
 public:
  GtkAppHost();
  ~GtkAppHost() override;
  GtkAppHost(const GtkAppHost&) = delete;
  GtkAppHost& operator=(const GtkAppHost&) = delete;

  // Builds the context on any thread; needs no display.
  static support::Result<HostContext, std::string> build_context(const AppSpec& spec);
  // The context run() builds the application from.
  void use_context(HostContext context);

  void set_command_handler(std::function<void(IncomingCommand)> handler) override;
  void set_window_event_handler(std::function<void(WindowEvent&)> handler) override;
  void set_setup_hook(std::function<void()> hook) override;
  // The system asks the program to end (SIGTERM: a logout, a service manager, kill): the program
  // ends as after a quit, run() answering 0, so what ends with it (the clipboard it owns) is
  // handed over. `may_end` runs on the main thread and answers whether it may end now; it is
  // asked again every short while until it may, and the program ends anyway after a grace time.
  // Without a handler it ends at once.
  void set_termination_handler(std::function<bool()> may_end);
  std::optional<int> run(std::string& error) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> fn) override;
  std::string app_version() const override;
  // Callable from any thread; delivered in order on the main thread.
  void emit_to(std::string_view window_label, std::string_view event, const std::string& payload_json) override;

  // Window operations act on GTK and answer false / nothing when called off the main thread.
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

  // The web view of a window, for the host's own tests; null when the window does not exist.
  WebKitWebView* web_view(std::string_view label) const;

  struct HostWindow;

 private:
  void create_web_context();
  void create_window(const WindowSpec& spec);
  HostWindow* find_window(std::string_view label) const;
  // The label of the window whose view this is.
  std::optional<std::string> window_of_view(WebKitWebView* view) const;
  // Moves the window to `position` (physical) and notes it as the program's own place for it.
  void ask_for_place(HostWindow& window, PhysicalPosition position);
  bool on_main_thread() const;
  void begin_termination();
  // Ends the loop when the handler allows it or the grace time is over; else asks again later.
  void try_to_end();

  friend struct HostCallbacks;

  std::thread::id main_thread_;
  std::optional<HostContext> context_;
  std::shared_ptr<HeldReplies> held_replies_;
  BundleScheme bundle_scheme_;  // serves the context below, so it outlives it
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;
  std::function<void(IncomingCommand)> command_handler_;
  std::function<void(WindowEvent&)> window_event_handler_;
  std::function<void()> setup_hook_;
  std::function<bool()> may_end_;
  bool terminating_ = false;               // main thread only
  std::int64_t termination_deadline_ = 0;  // monotonic microseconds
  guint termination_retry_ = 0;            // the pending retry's source, 0 for none
  GMainLoop* loop_ = nullptr;  // owned while run() runs
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace tallowby::platform::linux_os
