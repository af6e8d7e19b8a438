// The GTK 3 / WebKitGTK application host: the windows, their events and dialogs, the main loop,
// and the wiring of each window's page transport and the bundle's scheme.
#include "platform/linux/gtk_app_host.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/linux/held_replies.h"
#include "platform/linux/main_context_call.h"
#include "support/c_callback_guard.h"
#include "support/json.h"
#include "support/private_files.h"

namespace tallowby::platform::linux_os {

namespace {

// The window icon's edge in pixels.
constexpr int kIconSize = 32;
// A termination waits this long at most for what may not be cut short (an insertion under way),
// asking again at this interval: well within the time a session gives before it kills.
constexpr std::int64_t kTerminationGraceMicroseconds = 3'000'000;
constexpr guint kTerminationRetryMilliseconds = 100;

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

PhysicalPosition to_physical(int x, int y, int scale) { return PhysicalPosition{x * scale, y * scale}; }

PhysicalSize to_physical_size(int width, int height, int scale) {
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                      static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor out;
  out.position = to_physical(geometry.x, geometry.y, scale);
  out.size = to_physical_size(geometry.width, geometry.height, scale);
  out.work_area_position = to_physical(work_area.x, work_area.y, scale);
  out.work_area_size = to_physical_size(work_area.width, work_area.height, scale);
  out.scale_factor = scale;
  return out;
}

int logical_pixels(double value) { return std::max(1, static_cast<int>(std::lround(value))); }

// Holds a window at one size: the smallest and the largest size it names to the window manager
// are both that size, so neither the user nor the manager can change it, while the program can.
void pin_window_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

struct GtkAppHost::HostWindow {
  GtkAppHost* host = nullptr;
  WindowSpec spec;
  // The page's channel to the host.
  std::unique_ptr<PageTransport> transport;
  GtkWidget* window = nullptr;    // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;  // a child of window
  std::optional<PhysicalPosition> last_position;
  // Where the program last put the window, or where it stood when hidden: the manager's answer
  // there is no move of the user's, and a window shown again asks for that place, where the
  // manager would otherwise place it anew.
  std::optional<PhysicalPosition> placed_position;
  std::pair<gint, gint> last_size{0, 0};  // logical, as the last configure event gave it
  // The mouse button held down on the page, from which a window drag starts.
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> held_press;

  ~HostWindow() {
    if (window != nullptr) {
      g_signal_handlers_disconnect_by_data(window, this);
      if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
      gtk_widget_destroy(window);
    }
  }
};

// GTK and WebKit signal handlers; each gets the HostWindow it was connected with. GTK and WebKit
// call them, so each runs its work inside the one guard against escaping exceptions.
struct HostCallbacks {
  // GLib runs these in the main loop, never inside the signal handler itself.
  static gboolean terminate_signal(gpointer data) {
    static_cast<GtkAppHost*>(data)->begin_termination();
    return G_SOURCE_CONTINUE;
  }

  static gboolean retry_termination(gpointer data) {
    auto* host = static_cast<GtkAppHost*>(data);
    host->termination_retry_ = 0;
    host->try_to_end();
    return G_SOURCE_REMOVE;
  }

  // A navigation whose check ended in an exception is refused.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    return support::guard_c_callback(
        "a navigation check", [&] { return decide(decision, type); },
        [decision](const std::string&) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        });
  }

  // A close whose handling ended in an exception keeps the window: its quit was never allowed.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return support::guard_c_callback(
        "a close request", [data] { return close_requested(static_cast<GtkAppHost::HostWindow*>(data)); },
        [](const std::string&) { return TRUE; });
  }

  static gboolean configure_event(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
    return support::guard_c_callback(
        "a window move", [&] { return configured(static_cast<GtkAppHost::HostWindow*>(data), configure); },
        [](const std::string&) { return FALSE; });
  }

  static gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_bundle_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // A request of the window's page, checked by its transport.
  static void page_request(GtkAppHost::HostWindow& window, PageRequest request) {
    GtkAppHost& host = *window.host;
    switch (request.kind) {
      case PageRequest::Kind::app_version:
        request.reply(true, support::dump_compact(support::OrderedJson(host.app_version())));
        return;
      case PageRequest::Kind::start_drag:
        // The window manager moves the window from the press; once the button is up there is none.
        if (const auto& press = window.held_press) {
          gtk_window_begin_move_drag(GTK_WINDOW(window.window), static_cast<gint>(press->button), press->x_root,
                                     press->y_root, press->time);
          window.held_press.reset();
        }
        request.reply(true, "null");
        return;
      case PageRequest::Kind::invoke: break;
    }
    if (!host.command_handler_) {
      request.refuse();
      return;
    }
    IncomingCommand command;
    command.name = std::move(request.name);
    command.args_json = std::move(request.args_json);
    command.window_label = std::string(window.spec.label);
    command.reply = std::move(request.reply);
    host.command_handler_(std::move(command));
  }

  static gboolean close_requested(GtkAppHost::HostWindow* window) {
    bool prevent = false;
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    event.window_label = std::string(window->spec.label);
    event.position = window->last_position.value_or(PhysicalPosition{});
    event.prevent_close = &prevent;
    if (window->host->window_event_handler_) window->host->window_event_handler_(event);
    return prevent ? TRUE : FALSE;
  }

  static gboolean button_event(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<GtkAppHost::HostWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      window->held_press = GtkAppHost::HostWindow::Press{event->button, static_cast<gint>(event->x_root),
                                                         static_cast<gint>(event->y_root), event->time};
    } else if (event->type == GDK_BUTTON_RELEASE) {
      window->held_press.reset();
    }
    return FALSE;
  }

  static gboolean configured(GtkAppHost::HostWindow* window, GdkEventConfigure* configure) {
    const std::pair<gint, gint> size{configure->width, configure->height};
    const bool resized = size != std::exchange(window->last_size, size);
    const std::optional<PhysicalPosition> position = window->host->outer_position(window->spec.label);
    if (!position || position == window->last_position) return FALSE;
    window->last_position = position;
    // Only a move the user makes is reported: not one to where the program put the window, nor
    // one of a window not on the screen, nor one that comes with a new size (the manager keeping
    // a window that grew on the screen; the user's drag never resizes).
    if (!gtk_widget_get_mapped(window->window) || resized) return FALSE;
    if (position == window->placed_position) {
      window->placed_position.reset();
      return FALSE;
    }
    WindowEvent event;
    event.kind = WindowEvent::Kind::moved;
    event.window_label = std::string(window->spec.label);
    event.position = *position;
    if (window->host->window_event_handler_) window->host->window_event_handler_(event);
    return FALSE;
  }

  // A page that starts anew fetches nothing its window was answered before.
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkAppHost::HostWindow*>(data);
    support::guard_c_callback("a page load", [&] {
      if (event == WEBKIT_LOAD_STARTED) window->host->held_replies_->drop_window(window->spec.label);
    });
  }

  // GTK is destroying the window: forget it; the program ends with its last window.
  static void destroyed(GtkWidget*, gpointer data) {
    support::guard_c_callback("a window's end", [data] { forget(static_cast<GtkAppHost::HostWindow*>(data)); });
  }

  static void forget(GtkAppHost::HostWindow* window) {
    GtkAppHost* host = window->host;
    window->window = nullptr;
    window->view = nullptr;
    window->transport->attach(nullptr);
    host->held_replies_->drop_window(window->spec.label);
    host->windows_.erase(host->windows_.find(window->spec.label));
    if (host->windows_.empty()) host->exit(0);
  }

  // The page's alert and confirm, titled with the program's name. The page waits for the answer
  // while the main loop goes on serving.
  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    // FALSE: WebKit shows its own dialog.
    return support::guard_c_callback(
        "a page's dialog", [&] { return show_script_dialog(static_cast<GtkAppHost::HostWindow*>(data), dialog); },
        [](const std::string&) { return FALSE; });
  }

  static gboolean show_script_dialog(GtkAppHost::HostWindow* window, WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window->window), flags,
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(dialog));
    const std::string title(window->host->context_->spec.identity.product_name);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // Whatever ends the box (an answer, Escape, its window going away) closes the page's dialog once.
    WebKitScriptDialog* held = webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(&HostCallbacks::script_dialog_answered), held);
    g_signal_connect(box, "destroy", G_CALLBACK(&HostCallbacks::script_dialog_gone), held);
    gtk_widget_show(box);
    return TRUE;
  }

  static void script_dialog_answered(GtkDialog* box, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    }
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  static void script_dialog_gone(GtkWidget*, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
};

GtkAppHost::GtkAppHost()
    : main_thread_(std::this_thread::get_id()),
      held_replies_(std::make_shared<HeldReplies>()),
      bundle_scheme_(held_replies_, [this](WebKitWebView* view) { return window_of_view(view); }) {}

GtkAppHost::~GtkAppHost() { windows_.clear(); }

support::Result<HostContext, std::string> GtkAppHost::build_context(const AppSpec& spec) {
  // The host's own files: no document is served without the policy, no page talks without the transport.
  if (!bundle_content_security_policy())
    return support::fail(std::string("the page bundle has no content security policy"));
  if (!host_bundle_file(kTransportScriptFile))
    return support::fail(std::string("the page bundle has no page transport"));
  for (const WindowSpec& window : spec.windows) {
    GBytesPtr page = lookup_bundle_file("/" + std::string(window.page));
    if (!page) return support::fail("the page " + std::string(window.page) + " is not in the page bundle");
  }
  GBytesPtr icon_bytes = lookup_bundle_file("/" + std::string(spec.icon));
  if (!icon_bytes) return support::fail("the icon " + std::string(spec.icon) + " is not in the page bundle");
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(icon_bytes.get()));
  GError* error = nullptr;
  GObjectPtr<GdkPixbuf> decoded(
      gdk_pixbuf_new_from_stream_at_scale(stream.get(), kIconSize, kIconSize, FALSE, nullptr, &error));
  if (!decoded) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return support::fail("the icon could not be decoded: " + reason);
  }
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_add_alpha(decoded.get(), FALSE, 0, 0, 0));
  return HostContext{spec, std::move(icon)};
}

void GtkAppHost::use_context(HostContext context) { context_ = std::move(context); }

void GtkAppHost::set_command_handler(std::function<void(IncomingCommand)> handler) {
  command_handler_ = std::move(handler);
}

void GtkAppHost::set_window_event_handler(std::function<void(WindowEvent&)> handler) {
  window_event_handler_ = std::move(handler);
}

void GtkAppHost::set_setup_hook(std::function<void()> hook) { setup_hook_ = std::move(hook); }

namespace {

// Web storage must survive restarts of the same application, so it lives in fixed folders.
struct WebViewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

WebViewFolders web_view_folders(std::string_view identifier) {
  const std::string name(identifier);
  return {std::filesystem::path(g_get_user_data_dir()) / name / "webview",
          std::filesystem::path(g_get_user_cache_dir()) / name / "webview"};
}

// The page's storage holds clip text (favourites, notes, saved prompts): like the data folder, it
// is the user's alone. WebKit makes what it writes readable by all, so the folders and files are
// closed before the views start (also those an older version left) and again once they stop.
void close_web_view_folders(const WebViewFolders& folders) {
  for (const auto& folder : {folders.data, folders.cache}) {
    std::error_code ec;
    support::restrict_tree_to_owner(folder, ec);
  }
}

bool is_set(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr && *value != '\0';
}

// The clipboard, the shortcut and Glint's input all speak X11: on Wayland the program runs on the
// session's XWayland display, which the session names in DISPLAY.
std::string no_display_error() {
  if (is_set("WAYLAND_DISPLAY") && !is_set("DISPLAY")) {
    return "the display could not be opened: Tallowby needs an X11 display, and this Wayland session names "
           "none (DISPLAY is not set); start Tallowby with DISPLAY set to the session's XWayland display, "
           "for example DISPLAY=:0 tallowby";
  }
  return "the display could not be opened";
}

}  // namespace

std::optional<int> GtkAppHost::run(std::string& error) {
  if (!context_) {
    error = "the application context was not built";
    return std::nullopt;
  }
  const AppIdentity& identity = context_->spec.identity;
  g_set_prgname(std::string(identity.identifier).c_str());
  g_set_application_name(std::string(identity.product_name).c_str());
  // Never a Wayland window: it would show without capture, shortcut or Glint. GDK keeps the list
  // for the whole process and drops (never frees) an earlier one, so it is given once.
  static std::once_flag x11_only;
  std::call_once(x11_only, [] { gdk_set_allowed_backends("x11"); });
  if (!gtk_init_check(nullptr, nullptr)) {
    error = no_display_error();
    return std::nullopt;
  }
  main_thread_ = std::this_thread::get_id();
  // From here a SIGTERM waits for the loop rather than ending the process on the spot.
  const guint terminate_source = g_unix_signal_add(SIGTERM, HostCallbacks::terminate_signal, this);
  create_web_context();
  for (const WindowSpec& spec : context_->spec.windows) create_window(spec);
  if (setup_hook_) setup_hook_();

  std::unique_ptr<GMainLoop, GMainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
  loop_ = loop.get();
  if (!exit_requested_) g_main_loop_run(loop_);
  g_source_remove(terminate_source);
  if (termination_retry_ != 0) g_source_remove(termination_retry_);
  termination_retry_ = 0;
  loop_ = nullptr;
  close_web_view_folders(web_view_folders(identity.identifier));
  return exit_code_.load();
}

void GtkAppHost::set_termination_handler(std::function<bool()> may_end) { may_end_ = std::move(may_end); }

void GtkAppHost::begin_termination() {
  if (terminating_) return;
  terminating_ = true;
  termination_deadline_ = g_get_monotonic_time() + kTerminationGraceMicroseconds;
  try_to_end();
}

void GtkAppHost::try_to_end() {
  bool may_end = true;
  if (may_end_ && g_get_monotonic_time() < termination_deadline_) {
    try {
      may_end = may_end_();
    } catch (...) {
      may_end = true;  // a handler that cannot answer does not keep the program alive
    }
  }
  if (may_end) {
    exit(0);
    return;
  }
  termination_retry_ = g_timeout_add(kTerminationRetryMilliseconds, HostCallbacks::retry_termination, this);
}

void GtkAppHost::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  post_to_main_context([this] {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  });
}

void GtkAppHost::post_to_main(std::function<void()> fn) { post_to_main_context(std::move(fn)); }

std::string GtkAppHost::app_version() const {
  return context_ ? std::string(context_->spec.identity.version) : std::string(TALLOWBY_VERSION);
}

void GtkAppHost::emit_to(std::string_view window_label, std::string_view event, const std::string& payload_json) {
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return;
  }
  post_to_main_context([this, label = std::string(window_label), event = std::string(event), payload = payload_json] {
    HostWindow* window = find_window(label);
    if (window != nullptr) window->transport->emit(event, payload);
  });
}

void GtkAppHost::create_web_context() {
  const WebViewFolders folders = web_view_folders(context_->spec.identity.identifier);
  for (const auto& folder : {folders.data, folders.cache}) {
    std::error_code ec;
    support::create_private_folders(folder, ec);
    support::restrict_to_owner(folder.parent_path(), ec);
  }
  close_web_view_folders(folders);
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", folders.data.c_str(), "base-cache-directory",
      folders.cache.c_str(), nullptr)));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  bundle_scheme_.register_on(web_context_.get());
}

void GtkAppHost::create_window(const WindowSpec& spec) {
  auto owned = std::make_unique<HostWindow>();
  HostWindow* window = owned.get();
  window->host = this;
  window->spec = spec;
  window->transport = std::make_unique<PageTransport>(
      std::string(spec.label), std::string(spec.page), held_replies_,
      [window](PageRequest request) { HostCallbacks::page_request(*window, std::move(request)); });

  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->window = GTK_WIDGET(gtk_window);
  gtk_window_set_title(gtk_window, std::string(spec.title).c_str());
  gtk_window_set_default_size(gtk_window, logical_pixels(spec.width), logical_pixels(spec.height));
  // A window the user may not resize is still resized by the program: GTK's own non-resizable
  // window keeps the largest size its content ever asked for, so the size is pinned instead.
  if (!spec.resizable) pin_window_size(gtk_window, logical_pixels(spec.width), logical_pixels(spec.height));
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = logical_pixels(spec.min_width);
    geometry.min_height = logical_pixels(spec.min_height);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, spec.decorated);
  gtk_window_set_keep_above(gtk_window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, !spec.in_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, !spec.in_taskbar);
  gtk_window_set_accept_focus(gtk_window, spec.focusable);
  gtk_window_set_focus_on_map(gtk_window, spec.focusable);
  if (context_->icon) gtk_window_set_icon(gtk_window, context_->icon.get());

  // The pages are plain documents, painted in software: a GL context per web process costs more
  // than it gives them, and where GL is itself software (no GPU, a virtual display) its buffers
  // for every frame stayed in the web process's heap after each render.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  window->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                   window->transport->content(), "settings", settings.get(), nullptr));
  window->transport->attach(window->view);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));

  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&HostCallbacks::decide_policy), window);
  g_signal_connect(window->view, "script-dialog", G_CALLBACK(&HostCallbacks::script_dialog), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&HostCallbacks::load_changed), window);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(&HostCallbacks::button_event), window);
  g_signal_connect(window->view, "button-release-event", G_CALLBACK(&HostCallbacks::button_event), window);
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(&HostCallbacks::delete_event), window);
  g_signal_connect(gtk_window, "configure-event", G_CALLBACK(&HostCallbacks::configure_event), window);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(&HostCallbacks::destroyed), window);

  windows_.emplace(std::string(spec.label), std::move(owned));
  webkit_web_view_load_uri(window->view, bundle_page_uri(spec.page).c_str());
  if (spec.visible) {
    gtk_widget_show(window->window);
  } else {
    gtk_widget_realize(window->window);  // exists for the system, unmapped
  }
  window->last_position = outer_position(spec.label);
}

std::optional<std::string> GtkAppHost::window_of_view(WebKitWebView* view) const {
  if (view == nullptr) return std::nullopt;
  for (const auto& [label, window] : windows_) {
    if (window->view == view) return label;
  }
  return std::nullopt;
}

GtkAppHost::HostWindow* GtkAppHost::find_window(std::string_view label) const {
  if (!on_main_thread()) return nullptr;
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->window == nullptr) return nullptr;
  return it->second.get();
}

bool GtkAppHost::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

WebKitWebView* GtkAppHost::web_view(std::string_view label) const {
  HostWindow* window = find_window(label);
  return window == nullptr ? nullptr : window->view;
}

bool GtkAppHost::show_window(std::string_view label) {
  HostWindow* window = find_window(label);
  if (window == nullptr) return false;
  if (!gtk_widget_get_visible(window->window) && window->placed_position) ask_for_place(*window, *window->placed_position);
  if (window->spec.focusable) {
    gtk_window_present(GTK_WINDOW(window->window));  // also maps, raises and focuses one already shown
  } else {
    gtk_widget_show(window->window);  // presenting would activate the window
  }
  return true;
}

void GtkAppHost::ask_for_place(HostWindow& window, PhysicalPosition position) {
  window.placed_position = position;
  const double scale = gtk_widget_get_scale_factor(window.window);
  gtk_window_move(GTK_WINDOW(window.window), static_cast<int>(std::lround(position.x / scale)),
                  static_cast<int>(std::lround(position.y / scale)));
}

bool GtkAppHost::hide_window(std::string_view label) {
  HostWindow* window = find_window(label);
  if (window == nullptr) return false;
  if (gtk_widget_get_visible(window->window) && !window->placed_position) {
    window->placed_position = outer_position(label);
  }
  gtk_widget_hide(window->window);
  return true;
}

bool GtkAppHost::is_window_visible(std::string_view label) const {
  HostWindow* window = find_window(label);
  return window != nullptr && gtk_widget_get_visible(window->window);
}

bool GtkAppHost::set_window_size(std::string_view label, double logical_width, double logical_height) {
  HostWindow* window = find_window(label);
  if (window == nullptr || !(logical_width > 0) || !(logical_height > 0)) return false;
  const int width = logical_pixels(logical_width);
  const int height = logical_pixels(logical_height);
  if (!window->spec.resizable) pin_window_size(GTK_WINDOW(window->window), width, height);
  gtk_window_resize(GTK_WINDOW(window->window), width, height);
  return true;
}

bool GtkAppHost::set_window_position(std::string_view label, PhysicalPosition position) {
  HostWindow* window = find_window(label);
  if (window == nullptr) return false;
  ask_for_place(*window, position);
  return true;
}

std::optional<PhysicalPosition> GtkAppHost::outer_position(std::string_view label) const {
  HostWindow* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  // A hidden window's own position is where it last stood; the place the program asked for is
  // where it will be shown, and the one to keep inside the screen before the first show.
  if (!gtk_widget_get_mapped(window->window) && window->placed_position) return window->placed_position;
  const int scale = gtk_widget_get_scale_factor(window->window);
  GdkWindow* native = gtk_widget_get_window(window->window);
  if (native == nullptr) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window->window), &x, &y);
    return to_physical(x, y, scale);
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  return to_physical(frame.x, frame.y, scale);
}

std::optional<PhysicalSize> GtkAppHost::inner_size(std::string_view label) const {
  HostWindow* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window->window), &width, &height);
  return to_physical_size(width, height, gtk_widget_get_scale_factor(window->window));
}

std::optional<PhysicalSize> GtkAppHost::outer_size(std::string_view label) const {
  HostWindow* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(window->window);
  if (native == nullptr) return inner_size(label);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  return to_physical_size(frame.width, frame.height, gtk_widget_get_scale_factor(window->window));
}

std::optional<double> GtkAppHost::scale_factor(std::string_view label) const {
  HostWindow* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  return static_cast<double>(gtk_widget_get_scale_factor(window->window));
}

std::optional<Monitor> GtkAppHost::current_monitor(std::string_view label) const {
  HostWindow* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(window->window);
  if (native == nullptr) return primary_monitor();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
  if (monitor == nullptr) return std::nullopt;
  return describe_monitor(monitor);
}

std::optional<Monitor> GtkAppHost::primary_monitor() const {
  if (!on_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a desktop session no monitor may be marked primary; the first one stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  return describe_monitor(monitor);
}

}  // namespace tallowby::platform::linux_os
