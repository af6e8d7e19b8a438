// The page transport of one window: the transport script injected into its page, the script
// message channel the script posts to, the window's token that proves a message came from that
// script, the once-only replies, and the host events sent to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/glib_handles.h"

namespace tallowby::platform::linux_os {

class HeldReplies;

// The host's own file in the bundle that holds the transport script.
inline constexpr std::string_view kTransportScriptFile = "page_transport.js";

// One request of a window's page, checked as coming from the transport of its top document.
struct PageRequest {
  enum class Kind { invoke, app_version, start_drag };
  Kind kind = Kind::invoke;
  std::string name;       // invoke only
  std::string args_json;  // invoke only
  // Answers the page once, from any thread, with JSON text; dropping it unanswered answers the
  // page with an error instead of leaving its promise pending.
  std::function<void(bool ok, std::string json)> reply;

  // Answers that the host takes no such request.
  void refuse() const;
};

class PageTransport {
 public:
  using RequestHandler = std::function<void(PageRequest)>;

  // The transport of window `label`, whose page is the bundle's document `page`; its requests go
  // to `on_request` on the main thread, and its large replies are held in `held`.
  PageTransport(std::string label, std::string page, std::shared_ptr<HeldReplies> held, RequestHandler on_request);
  ~PageTransport();
  PageTransport(const PageTransport&) = delete;
  PageTransport& operator=(const PageTransport&) = delete;

  // The content manager to build the window's view with: it carries the script and the channel.
  WebKitUserContentManager* content() const { return content_.get(); }
  // The view built with content(), whose document may use the channel; null once it is gone.
  void attach(WebKitWebView* view) { view_ = view; }
  // Delivers host event `event` to the page's listeners, the payload passed as data. Main thread.
  void emit(std::string_view event, const std::string& payload_json) const;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  // `answered`: the reply was answered, or handed to what answers it.
  void receive(JSCValue* message, WebKitScriptMessageReply* reply, bool& answered) const;

  std::string label_;
  std::string page_;
  std::string token_;
  std::shared_ptr<HeldReplies> held_;
  RequestHandler on_request_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;
};

// The transport script as injected with `token`: the bundle's script called with the token as a
// JSON string, never pasted into its code; empty when the bundle lacks the script.
std::string transport_script(std::string_view token);

}  // namespace tallowby::platform::linux_os
