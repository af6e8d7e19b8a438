// A window's page transport: the injected script, its message channel and token, replies and
// host events.
#include "platform/linux/page_transport.h"

#include <atomic>
#include <optional>
#include <utility>

#include "platform/linux/bundle_scheme.h"
#include "platform/linux/held_replies.h"
#include "platform/linux/main_context_call.h"
#include "platform/linux/system_random.h"
#include "support/c_callback_guard.h"
#include "support/json.h"

namespace tallowby::platform::linux_os {

namespace {

// The script message channel between the injected transport and the host.
constexpr const char* kChannel = "tallowby";
// The page's error for a request that is not accepted, and (as JSON) for a reply dropped unanswered.
constexpr const char* kRequestRefused = "Request refused";
constexpr const char* kRequestFailed = "The host could not take the request";
constexpr const char* kNoAnswer = "\"No answer from the host\"";
// An error reply's text starts with this byte, which no JSON text starts with.
constexpr char kErrorMark = '!';
// A held reply's text stands after this byte, which no JSON text starts with.
constexpr char kHeldMark = '@';
// The host event call: `event` and `payload` are the function's arguments, passed as data.
constexpr const char* kHostEventCall = "globalThis.__tallowbyHostEvent?.(event, payload);";

// A window's token (only the transport injected into its top frame knows it, so a message carrying
// it comes from that frame) and a held reply's name: random, so that no page can guess them.
std::string random_name() { return random_hex_token(); }

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

std::string json_string(std::string_view text) {
  return support::dump_compact(support::OrderedJson(std::string(text)));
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
    post_to_main_context([reply_ref = std::move(reply_), context_ref = std::move(context_), held = held_,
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

std::optional<PageRequest::Kind> request_kind(const std::optional<std::string>& kind) {
  if (kind == "invoke") return PageRequest::Kind::invoke;
  if (kind == "app_version") return PageRequest::Kind::app_version;
  if (kind == "start_drag") return PageRequest::Kind::start_drag;
  return std::nullopt;
}

void host_event_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  GErrorPtr failed(error);  // a page that is not listening yet misses the event
}

}  // namespace

void PageRequest::refuse() const { reply(false, json_string(kRequestRefused)); }

std::string transport_script(std::string_view token) {
  const std::optional<std::string> file = host_bundle_file(kTransportScriptFile);
  if (!file) return {};
  std::string script = "(";
  script.append(*file);
  // On a line of its own, so that a comment ending the file cannot swallow the call.
  script.append("\n)(").append(json_string(token)).append(");\n");
  return script;
}

PageTransport::PageTransport(std::string label, std::string page, std::shared_ptr<HeldReplies> held,
                             RequestHandler on_request)
    : label_(std::move(label)),
      page_(std::move(page)),
      token_(random_name()),
      held_(std::move(held)),
      on_request_(std::move(on_request)),
      content_(webkit_user_content_manager_new()) {
  const std::string source = transport_script(token_);
  const std::string allowed = bundle_uri_pattern();
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kChannel, nullptr);
  const std::string message_signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect(content_.get(), message_signal.c_str(), G_CALLBACK(&PageTransport::on_message), this);
}

PageTransport::~PageTransport() { g_signal_handlers_disconnect_by_data(content_.get(), this); }

// WebKit calls this: a request whose handling ends in an exception is answered as failed (by the
// reply's own end once it was handed over, else here), and the exception goes no further.
gboolean PageTransport::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  bool answered = false;
  return support::guard_c_callback(
      "a page request",
      [&] {
        static_cast<const PageTransport*>(self)->receive(message, reply, answered);
        return TRUE;
      },
      [&](const std::string&) {
        if (!answered) webkit_script_message_reply_return_error_message(reply, kRequestFailed);
        return TRUE;
      });
}

void PageTransport::receive(JSCValue* message, WebKitScriptMessageReply* reply, bool& answered) const {
  // Only the transport of the window's own top document knows the token.
  if (view_ == nullptr || !is_bundle_page(webkit_web_view_get_uri(view_), page_) || !jsc_value_is_object(message) ||
      string_property(message, "token") != token_) {
    answered = true;
    webkit_script_message_reply_return_error_message(reply, kRequestRefused);
    return;
  }
  auto pending = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message), held_, label_);
  // From here on the reply answers itself when it ends unanswered.
  answered = true;
  PageRequest request;
  request.reply = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
  const std::optional<PageRequest::Kind> kind = request_kind(string_property(message, "kind"));
  if (!kind) {
    request.refuse();
    return;
  }
  request.kind = *kind;
  if (request.kind == PageRequest::Kind::invoke) {
    std::optional<std::string> name = string_property(message, "name");
    std::optional<std::string> args = string_property(message, "args");
    if (!name || !args) {
      request.refuse();
      return;
    }
    request.name = std::move(*name);
    request.args_json = std::move(*args);
  }
  on_request_(std::move(request));
}

void PageTransport::emit(std::string_view event, const std::string& payload_json) const {
  if (view_ == nullptr) return;
  const std::string name(event);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kHostEventCall, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, &host_event_done, nullptr);
}

}  // namespace tallowby::platform::linux_os
