// The application host on GTK 3 and WebKitGTK: the windows with their web views, the pages served
// from the embedded bundle, the page bridge, host events, window events and the main loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/app_host.h"
#include "support/result.h"

namespace tallowby::platform::linux_os {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The generated application context: the application's settings checked against the page bundle
// (every window's page is in it) and the decoded window icon. Built once before the main loop.
struct HostContext {
  AppSpec spec;
  GObjectPtr<GdkPixbuf> icon;  // 32 x 32 RGBA
};

// The scheme and host under which the bundle's files are served, e.g. tallowby://app/index.html.
inline constexpr std::string_view kBundleScheme = "tallowby";
inline constexpr std::string_view kBundleHost = "app";

// Whether a URI names the bundle (its scheme and host, no port or user): the only place a
// window may navigate to.
bool is_bundle_uri(const char* uri);
// Answers the bundle's file for a request path ("/index.html", "/assets/main.js"): documents sit
// at the root, everything else under assets/. Nothing for any other path or a missing file.
GBytes* lookup_bundle_file(std::string_view request_path);
// The MIME type the bundle serves a file with, from its extension.
std::string_view bundle_mime_type(std::string_view path);
// The content security policy of every served document.
std::string_view bundle_content_security_policy();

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
  // Moves the window to `position` (physical) and notes it as the program's own place for it.
  void ask_for_place(HostWindow& window, PhysicalPosition position);
  bool on_main_thread() const;

  friend struct HostCallbacks;

  std::thread::id main_thread_;
  std::optional<HostContext> context_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::shared_ptr<HeldReplies> held_replies_;
  std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;
  std::function<void(IncomingCommand)> command_handler_;
  std::function<void(WindowEvent&)> window_event_handler_;
  std::function<void()> setup_hook_;
  GMainLoop* loop_ = nullptr;  // owned while run() runs
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace tallowby::platform::linux_os
