// The GTK 3 / WebKitGTK application host: windows, the bundle's URI scheme, the page bridge and
// the main loop.
#include "platform/linux/gtk_app_host.h"

#include <malloc.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/linux/held_replies.h"
#include "support/json.h"
#include "support/private_files.h"

extern "C" GResource* tallowby_web_get_resource(void);

namespace tallowby::platform::linux_os {

namespace {

// Where glib-compile-resources puts the files of web/ inside the bundle.
constexpr std::string_view kBundlePrefix = "/com/orvane/tallowby/web/";
constexpr std::string_view kAssetsFolder = "assets/";
// The script message channel between the injected transport and the host.
constexpr const char* kBridgeChannel = "tallowby";
// The window icon's edge in pixels.
constexpr int kIconSize = 32;
// The page's error for a request that is not accepted, and (as JSON) for a reply dropped unanswered.
constexpr const char* kRequestRefused = "Request refused";
constexpr const char* kNoAnswer = "\"No answer from the host\"";
// An error reply's text starts with this byte, which no JSON text starts with.
constexpr char kErrorMark = '!';
// A held reply's text stands after this byte, which no JSON text starts with.
constexpr char kHeldMark = '@';
// The bundle path a held reply is fetched from, its name following.
constexpr std::string_view kHeldReplyPath = "/host-reply/";
// Once a held reply this large is read, the allocator is asked to hand its free memory back: the
// page's list of every clip would otherwise stay with the idle program.
constexpr std::size_t kTrimAfterBytes = std::size_t{4} << 20;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

std::string bundle_resource_path(std::string_view relative) {
  std::string path(kBundlePrefix);
  path.append(relative);
  return path;
}

void post_to_main_thread(std::function<void()> fn) {
  using Fn = std::function<void()>;
  auto owned = std::make_unique<Fn>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { std::unique_ptr<Fn> release(static_cast<Fn*>(data)); });
}

// A URI of the bundle: scheme and host of the bundle; the path is the caller's concern.
GUriPtr parse_bundle_uri(const char* uri) {
  if (uri == nullptr) return nullptr;
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return nullptr;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (scheme == nullptr || host == nullptr || kBundleScheme != scheme || kBundleHost != host) return nullptr;
  if (g_uri_get_port(parsed.get()) != -1 || g_uri_get_userinfo(parsed.get()) != nullptr) return nullptr;
  return parsed;
}

// Whether `uri` is the window's own document (a fragment or query does not change the document).
bool is_window_page(const char* uri, std::string_view page) {
  GUriPtr parsed = parse_bundle_uri(uri);
  if (!parsed) return false;
  std::string expected = "/";
  expected.append(page);
  return expected == g_uri_get_path(parsed.get());
}

std::string bundle_page_uri(std::string_view page) {
  std::string uri(kBundleScheme);
  uri.append("://").append(kBundleHost).append("/").append(page);
  return uri;
}

// 128 random bits in hex: a window's token (only the transport injected into its top frame knows
// it, so a message carrying it comes from that frame) and a held reply's name.
std::string random_name() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xf]);
  }
  return token;
}

// The transport that bridge.js expects, injected at document start into the top frame of the
// bundle's documents. Arguments travel as JSON text; host events arrive through
// __tallowbyHostEvent with the payload as JSON text, never as code.
constexpr std::string_view kTransportScriptHead = R"JS((() => {
  "use strict";
  if (window !== window.top) return;
  const token = ")JS";
constexpr std::string_view kTransportScriptTail = R"JS(";
  const channel = window.webkit.messageHandlers.tallowby;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const listeners = new Map();
  const load = fetch.bind(window);
  const Decoder = TextDecoder;
  const join = Function.prototype.call.bind(Array.prototype.join);
  const push = Function.prototype.call.bind(Array.prototype.push);
  // Replies arrive as JSON text (a value handed across processes could lose its key order):
  // a success value as it stands, an error value after a leading "!". A large reply is fetched
  // once from the bundle, under the name that follows a leading "@".
  const answer = (text) => (text[0] === "!" ? { ok: false, value: parse(slice(text, 1)) } : { ok: true, value: parse(text) });
  // Read as a stream, decoded piece by piece and joined once: reading the body as one text takes
  // time that grows with the square of its length in the web view.
  const readWhole = async (response) => {
    const reader = response.body.getReader();
    const decoder = new Decoder("utf-8", { fatal: true });
    const parts = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      push(parts, decoder.decode(value, { stream: true }));
    }
    push(parts, decoder.decode());
    return join(parts, "");
  };
  const receive = (text) => {
    if (text[0] !== "@") return text;
    return load("/host-reply/" + slice(text, 1)).then((response) => {
      if (!response.ok || !response.body) throw new Error("The host's answer could not be read");
      return readWhole(response);
    });
  };
  const send = (message) => post({ ...message, token }).then(receive).then(answer);
  const transport = Object.freeze({
    invoke(name, args) {
      return send({ kind: "invoke", name: String(name), args: stringify(args === undefined ? {} : args) });
    },
    appVersion() {
      return send({ kind: "app_version" });
    },
    startDragging() {
      return send({ kind: "start_drag" });
    },
    listen(event, handler) {
      const name = String(event);
      let handlers = listeners.get(name);
      if (!handlers) {
        handlers = new Set();
        listeners.set(name, handlers);
      }
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      return () => {
        handlers.delete(entry);
      };
    },
  });
  const deliver = (event, payloadJson) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = parse(payloadJson);
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(globalThis, "__tallowbyTransport", { value: transport });
  Object.defineProperty(globalThis, "__tallowbyHostEvent", { value: deliver });
})();
)JS";

// The host event call: `event` and `payload` are the function's arguments, passed as data.
constexpr const char* kHostEventCall = "globalThis.__tallowbyHostEvent?.(event, payload);";

std::string transport_script(const std::string& token) {
  std::string script(kTransportScriptHead);
  script.append(token).append(kTransportScriptTail);
  return script;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

// One page request's reply: answered exactly once, always on the main thread. Dropping it
// unanswered answers the page with an error instead of leaving its promise pending.
class ScriptReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<HeldReplies> held,
              std::string window)
      : reply_(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref),
        context_(JSC_CONTEXT(g_object_ref(context)), g_object_unref),
        held_(std::move(held)),
        window_(std::move(window)) {}
  ~ScriptReply() { answer(false, kNoAnswer); }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  void answer(bool ok, std::string json) {
    if (used_.exchange(true)) return;
    if (json.empty()) json = "null";
    if (!ok) json.insert(json.begin(), kErrorMark);
    // The references move into the job, whose queue releases them on the main thread even when
    // the job never runs.
    post_to_main_thread([reply_ref = std::move(reply_), context_ref = std::move(context_), held = held_,
                         window = window_, text = std::move(json)]() mutable {
      WebKitScriptMessageReply* const reply = reply_ref.get();
      JSCContext* const context = context_ref.get();
      // Also refuses a NUL byte, so that the text ends where c_str() says.
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        webkit_script_message_reply_return_error_message(reply, "The host's answer could not be read");
      } else {
        if (text.size() >= HeldReplies::kHeldBytes) {
          std::string name = random_name();
          held->hold(name, std::move(window), std::move(text));
          text = kHeldMark + name;
        }
        GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
      }
    });
  }

 private:
  std::atomic<bool> used_{false};
  std::shared_ptr<WebKitScriptMessageReply> reply_;
  std::shared_ptr<JSCContext> context_;
  std::shared_ptr<HeldReplies> held_;
  std::string window_;
};

// A held reply's text as the body of its fetch, freed (and the allocator trimmed after a large one)
// once WebKit has read it.
GBytesPtr held_reply_body(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string* body = owned.get();
  return GBytesPtr(g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer data) {
    std::unique_ptr<std::string> release(static_cast<std::string*>(data));
    const bool large = release->size() >= kTrimAfterBytes;
    release.reset();
    if (large) malloc_trim(0);
  }, owned.release()));
}

void refuse(WebKitScriptMessageReply* reply) { webkit_script_message_reply_return_error_message(reply, kRequestRefused); }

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

bool is_bundle_uri(const char* uri) { return parse_bundle_uri(uri) != nullptr; }

GBytes* lookup_bundle_file(std::string_view request_path) {
  if (request_path.size() < 2 || request_path.front() != '/') return nullptr;
  const std::string_view relative = request_path.substr(1);
  const bool root_document = relative.find('/') == std::string_view::npos;
  if (!root_document && !relative.starts_with(kAssetsFolder)) return nullptr;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view segment = relative.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) {
      return nullptr;
    }
    start = end + 1;
  }
  return g_resource_lookup_data(tallowby_web_get_resource(), bundle_resource_path(relative).c_str(),
                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

std::string_view bundle_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string_view bundle_content_security_policy() {
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

struct GtkAppHost::HostWindow {
  GtkAppHost* host = nullptr;
  WindowSpec spec;
  std::string token;
  GtkWidget* window = nullptr;    // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;  // a child of window
  GObjectPtr<WebKitUserContentManager> content;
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
    if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
    if (window != nullptr) {
      g_signal_handlers_disconnect_by_data(window, this);
      if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
      gtk_widget_destroy(window);
    }
  }
};

// GTK and WebKit signal handlers; each gets the HostWindow it was connected with.
struct HostCallbacks {
  static void serve_bundle_request(WebKitURISchemeRequest* request, gpointer data) {
    if (!is_bundle_uri(webkit_uri_scheme_request_get_uri(request))) {
      finish_not_found(request);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string_view request_path = path == nullptr ? "" : path;
    GBytesPtr bytes = request_path.starts_with(kHeldReplyPath)
                          ? take_held_reply(*static_cast<GtkAppHost*>(data), request,
                                            request_path.substr(kHeldReplyPath.size()))
                          : GBytesPtr(lookup_bundle_file(request_path));
    if (!bytes) {
      finish_not_found(request);
      return;
    }
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    const std::string type(bundle_mime_type(path));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    if (type == "text/html") {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  std::string(bundle_content_security_policy()).c_str());
      webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // A held reply, only for the page of the window it answers.
  static GBytesPtr take_held_reply(GtkAppHost& host, WebKitURISchemeRequest* request, std::string_view name) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto window = std::find_if(host.windows_.begin(), host.windows_.end(),
                                     [view](const auto& entry) { return view != nullptr && entry.second->view == view; });
    if (window == host.windows_.end()) return nullptr;
    auto text = host.held_replies_->take(window->first, name);
    return text ? held_reply_body(std::move(*text)) : nullptr;
  }

  static void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not in the page bundle");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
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

  static gboolean script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* window = static_cast<GtkAppHost::HostWindow*>(data);
    receive_request(*window, message, reply);
    return TRUE;
  }

  static void receive_request(GtkAppHost::HostWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
    if (window.view == nullptr || !is_window_page(webkit_web_view_get_uri(window.view), window.spec.page) ||
        !jsc_value_is_object(message) || string_property(message, "token") != window.token) {
      refuse(reply);
      return;
    }
    const std::optional<std::string> kind = string_property(message, "kind");
    auto pending = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message), window.host->held_replies_,
                                                 std::string(window.spec.label));
    if (kind == "app_version") {
      pending->answer(true, support::dump_compact(support::OrderedJson(window.host->app_version())));
      return;
    }
    if (kind == "start_drag") {
      // The window manager moves the window from the press; once the button is up there is none.
      if (const auto& press = window.held_press) {
        gtk_window_begin_move_drag(GTK_WINDOW(window.window), static_cast<gint>(press->button), press->x_root,
                                   press->y_root, press->time);
        window.held_press.reset();
      }
      pending->answer(true, "null");
      return;
    }
    std::optional<std::string> name = string_property(message, "name");
    std::optional<std::string> args = string_property(message, "args");
    if (kind != "invoke" || !name || !args || !window.host->command_handler_) {
      pending->answer(false, support::dump_compact(support::OrderedJson(kRequestRefused)));
      return;
    }
    IncomingCommand command;
    command.name = std::move(*name);
    command.args_json = std::move(*args);
    command.window_label = std::string(window.spec.label);
    command.reply = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
    window.host->command_handler_(std::move(command));
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkAppHost::HostWindow*>(data);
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

  static gboolean configure_event(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
    auto* window = static_cast<GtkAppHost::HostWindow*>(data);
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
    if (event == WEBKIT_LOAD_STARTED) window->host->held_replies_->drop_window(window->spec.label);
  }

  // GTK is destroying the window: forget it; the program ends with its last window.
  static void destroyed(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkAppHost::HostWindow*>(data);
    GtkAppHost* host = window->host;
    window->window = nullptr;
    window->view = nullptr;
    host->held_replies_->drop_window(window->spec.label);
    host->windows_.erase(host->windows_.find(window->spec.label));
    if (host->windows_.empty()) host->exit(0);
  }

  // The page's alert and confirm, titled with the program's name. The page waits for the answer
  // while the main loop goes on serving.
  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* window = static_cast<GtkAppHost::HostWindow*>(data);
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

  static void host_event_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (error != nullptr) g_error_free(error);  // a page that is not listening yet misses the event
  }
};

GtkAppHost::GtkAppHost()
    : main_thread_(std::this_thread::get_id()), held_replies_(std::make_shared<HeldReplies>()) {}

GtkAppHost::~GtkAppHost() { windows_.clear(); }

support::Result<HostContext, std::string> GtkAppHost::build_context(const AppSpec& spec) {
  GResource* bundle = tallowby_web_get_resource();
  if (bundle == nullptr) return support::fail(std::string("the page bundle is missing"));
  for (const WindowSpec& window : spec.windows) {
    GBytesPtr page(lookup_bundle_file("/" + std::string(window.page)));
    if (!page) return support::fail("the page " + std::string(window.page) + " is not in the page bundle");
  }
  GBytesPtr icon_bytes(lookup_bundle_file("/" + std::string(spec.icon)));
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

}  // namespace

std::optional<int> GtkAppHost::run(std::string& error) {
  if (!context_) {
    error = "the application context was not built";
    return std::nullopt;
  }
  const AppIdentity& identity = context_->spec.identity;
  g_set_prgname(std::string(identity.identifier).c_str());
  g_set_application_name(std::string(identity.product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "the display could not be opened";
    return std::nullopt;
  }
  main_thread_ = std::this_thread::get_id();
  create_web_context();
  for (const WindowSpec& spec : context_->spec.windows) create_window(spec);
  if (setup_hook_) setup_hook_();

  std::unique_ptr<GMainLoop, GMainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
  loop_ = loop.get();
  if (!exit_requested_) g_main_loop_run(loop_);
  loop_ = nullptr;
  close_web_view_folders(web_view_folders(identity.identifier));
  return exit_code_.load();
}

void GtkAppHost::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  post_to_main_thread([this] {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  });
}

void GtkAppHost::post_to_main(std::function<void()> fn) { post_to_main_thread(std::move(fn)); }

std::string GtkAppHost::app_version() const {
  return context_ ? std::string(context_->spec.identity.version) : std::string(TALLOWBY_VERSION);
}

void GtkAppHost::emit_to(std::string_view window_label, std::string_view event, const std::string& payload_json) {
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return;
  }
  post_to_main_thread([this, label = std::string(window_label), event = std::string(event), payload = payload_json] {
    HostWindow* window = find_window(label);
    if (window == nullptr || window->view == nullptr) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(window->view, kHostEventCall, -1,
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   &HostCallbacks::host_event_done, nullptr);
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
  const std::string scheme(kBundleScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &HostCallbacks::serve_bundle_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

void GtkAppHost::create_window(const WindowSpec& spec) {
  auto owned = std::make_unique<HostWindow>();
  HostWindow* window = owned.get();
  window->host = this;
  window->spec = spec;
  window->token = random_name();
  window->content.reset(webkit_user_content_manager_new());

  const std::string script_source = transport_script(window->token);
  const std::string allowed = std::string(kBundleScheme) + "://" + std::string(kBundleHost) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(script_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(window->content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content.get(), kBridgeChannel,
                                                                         nullptr);
  const std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(window->content.get(), message_signal.c_str(), G_CALLBACK(&HostCallbacks::script_message),
                   window);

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
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                              "user-content-manager", window->content.get(), "settings",
                                              settings.get(), nullptr));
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
