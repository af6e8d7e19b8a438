// The embedded page bundle and the app's own URI scheme that serves it to the web views: which
// URIs and files are the bundle's, the type and content security policy they are served with,
// and the large replies held for the page to fetch.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/glib_handles.h"

namespace tallowby::platform::linux_os {

class HeldReplies;

// The scheme and host under which the bundle's files are served, e.g. tallowby://app/index.html.
inline constexpr std::string_view kBundleScheme = "tallowby";
inline constexpr std::string_view kBundleHost = "app";
// The path a held reply is fetched from, its name following.
inline constexpr std::string_view kHeldReplyPath = "/host-reply/";

// Whether a URI names the bundle (its scheme and host, no port or user): the only place a
// window may navigate to.
bool is_bundle_uri(const char* uri);
// Whether `uri` is the bundle's document `page` (a fragment or query does not change the document).
bool is_bundle_page(const char* uri, std::string_view page);
// The URI of the bundle's document `page`.
std::string bundle_page_uri(std::string_view page);
// The pattern that matches every URI of the bundle, for WebKit's allow lists.
std::string bundle_uri_pattern();
// Answers the bundle's file for a request path ("/index.html", "/assets/main.js"): documents sit
// at the root, everything else under assets/. Nothing for any other path or a missing file.
GBytesPtr lookup_bundle_file(std::string_view request_path);
// The text of a file the host itself reads from the bundle's host/ folder, which is never served.
std::optional<std::string> host_bundle_file(std::string_view name);
// The MIME type the bundle serves a file with, from its extension.
std::string_view bundle_mime_type(std::string_view path);
// The content security policy of every served document, one line from the bundle (the page
// tests read the same file); nothing when it is missing or not one line.
std::optional<std::string> bundle_content_security_policy();

// Serves the bundle on a web context's own scheme. A held reply is served only to the page of
// the window it answers, once.
class BundleScheme {
 public:
  // The label of the window whose view made a request; nothing for a view of no window.
  using WindowOfView = std::function<std::optional<std::string>(WebKitWebView*)>;

  BundleScheme(std::shared_ptr<HeldReplies> held, WindowOfView window_of);
  BundleScheme(const BundleScheme&) = delete;
  BundleScheme& operator=(const BundleScheme&) = delete;

  // Serves the bundle to `context`'s views under kBundleScheme, a secure scheme. The scheme must
  // outlive the context.
  void register_on(WebKitWebContext* context);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  void answer(WebKitURISchemeRequest* request) const;
  GBytesPtr take_held_reply(WebKitURISchemeRequest* request, std::string_view name) const;

  std::shared_ptr<HeldReplies> held_;
  WindowOfView window_of_;
  // Read once: a document is served only with it.
  std::optional<std::string> policy_;
};

}  // namespace tallowby::platform::linux_os
