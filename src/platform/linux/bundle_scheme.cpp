// The page bundle (web/, compiled in as a GResource) and the URI scheme that serves it.
#include "platform/linux/bundle_scheme.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/linux/held_replies.h"
#include "support/c_callback_guard.h"

// This is the bundle generated from web/. A nullptr from it makes every embedded lookup miss
// rather than fail.
extern "C" GResource* tallowby_web_get_resource(void);

namespace tallowby::platform::linux_os {

namespace {

// Where glib-compile-resources puts the files of web/ inside the bundle.
constexpr std::string_view kBundlePrefix = "/com/orvane/tallowby/web/";
// Assets are the only subfolder lookup_bundle_file serves; any other nested path is refused.
constexpr std::string_view kAssetsFolder = "assets/";
// The host's own files: embedded with the pages, never served to them.
constexpr std::string_view kHostFolder = "host/";
// The policy file is looked up under kHostFolder, so no request path can reach it.
constexpr std::string_view kPolicyFile = "content_security_policy.txt";
// Once a held reply this large is read, the allocator is asked to hand its free memory back: the
// page's list of every clip would otherwise stay with the idle program.
constexpr std::size_t kTrimAfterBytes = std::size_t{4} << 20;

// This deleter lets GUriPtr release a parsed URI on every early return of parse_bundle_uri.
struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

GBytesPtr embedded_file(std::string_view relative) {
  GResource* bundle = tallowby_web_get_resource();
  if (bundle == nullptr) return nullptr;
  std::string path(kBundlePrefix);
  path.append(relative);
  // Errors are discarded: a missing file and a failed lookup both come back as an empty GBytesPtr.
  return GBytesPtr(g_resource_lookup_data(bundle, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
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

// A held reply's text as the body of its fetch, freed (and the allocator trimmed after a large one)
// once WebKit has read it.
GBytesPtr held_reply_body(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string* body = owned.get();
  // The string is handed over as the bytes' user data and deleted by the free function. The
  // captureless lambda converts to the C function pointer g_bytes_new_with_free_func expects.
  return GBytesPtr(g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) {
        std::unique_ptr<std::string> release(static_cast<std::string*>(data));
        const bool large = release->size() >= kTrimAfterBytes;
        release.reset();
        // The trim happens after the string is freed, so its memory is among what can be returned.
        if (large) malloc_trim(0);
      },
      owned.release()));
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not in the page bundle"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

bool is_bundle_uri(const char* uri) { return parse_bundle_uri(uri) != nullptr; }

bool is_bundle_page(const char* uri, std::string_view page) {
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

std::string bundle_uri_pattern() { return bundle_page_uri("*"); }

GBytesPtr lookup_bundle_file(std::string_view request_path) {
  // "/" and "" are refused here, so relative is never empty below.
  if (request_path.size() < 2 || request_path.front() != '/') return nullptr;
  const std::string_view relative = request_path.substr(1);
  const bool root_document = relative.find('/') == std::string_view::npos;
  if (!root_document && !relative.starts_with(kAssetsFolder)) return nullptr;
  std::size_t start = 0;
  // The loop covers every segment, including the last, because start runs up to size. A trailing
  // slash ("assets/") leaves an empty final segment and is refused, as are "assets//x" and
  // "assets/../host/x".
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view segment = relative.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) {
      return nullptr;
    }
    start = end + 1;
  }
  return embedded_file(relative);
}

std::optional<std::string> host_bundle_file(std::string_view name) {
  std::string relative(kHostFolder);
  relative.append(name);
  GBytesPtr bytes = embedded_file(relative);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // g_bytes_get_data may give nullptr for an empty file, which is read here as "".
  return std::string(data == nullptr ? "" : data, size);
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
  // The first extension that matches decides; ".mjs" does not end with ".js", so the order does
  // not matter for these entries.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  // This covers files without a listed extension, e.g. "/assets/font.ttf".
  return "application/octet-stream";
}

std::optional<std::string> bundle_content_security_policy() {
  std::optional<std::string> file = host_bundle_file(kPolicyFile);
  if (!file) return std::nullopt;
  std::string policy = std::move(*file);
  while (!policy.empty() && (policy.back() == '\n' || policy.back() == ' ')) policy.pop_back();
  // A header value of one line, or none: a break would end the header early.
  const bool one_line = std::none_of(policy.begin(), policy.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
  // A policy that is empty after trimming counts as missing, so no document is served with a blank
  // header.
  if (policy.empty() || !one_line) return std::nullopt;
  return policy;
}

BundleScheme::BundleScheme(std::shared_ptr<HeldReplies> held, WindowOfView window_of)
    : held_(std::move(held)), window_of_(std::move(window_of)), policy_(bundle_content_security_policy()) {}

void BundleScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(kBundleScheme);
  // No destroy notify is given, so WebKit keeps the raw this pointer; hence the lifetime rule on
  // the scheme.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &BundleScheme::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

// WebKit calls this: a request whose serving ends in an exception is answered as not found.
void BundleScheme::serve(WebKitURISchemeRequest* request, gpointer self) {
  // The self pointer is the this that register_on passed as user data.
  support::guard_c_callback(
      "a page file request", [&] { static_cast<const BundleScheme*>(self)->answer(request); },
      [request](const std::string&) { finish_not_found(request); });
}

void BundleScheme::answer(WebKitURISchemeRequest* request) const {
  const auto& scheme = *this;
  // Requests are checked again here, beyond the scheme registration, so a foreign host or a port
  // is answered as not found.
  if (!is_bundle_uri(webkit_uri_scheme_request_get_uri(request))) {
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view request_path = path == nullptr ? "" : path;
  GBytesPtr bytes = request_path.starts_with(kHeldReplyPath)
                        ? scheme.take_held_reply(request, request_path.substr(kHeldReplyPath.size()))
                        : lookup_bundle_file(request_path);
  // The type comes from the request path even for a held reply, so "/host-reply/list.json" goes
  // out as application/json, and a held reply named ".html" also needs the policy.
  const std::string type(bundle_mime_type(request_path));
  const bool document = type == "text/html";
  // A document is never served without its policy.
  if (!bytes || (document && !scheme.policy_)) {
    finish_not_found(request);
    return;
  }
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  if (document) {
    // The headers object is created only for documents; other files carry no policy header.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", scheme.policy_->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GBytesPtr BundleScheme::take_held_reply(WebKitURISchemeRequest* request, std::string_view name) const {
  // A request is matched to its window through the view that made it, so a held reply can be taken
  // only by its own window's page.
  const std::optional<std::string> window = window_of_(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return nullptr;
  std::optional<std::string> text = held_->take(*window, name);
  // A missing reply becomes nullptr, which answer turns into not found.
  return text ? held_reply_body(std::move(*text)) : nullptr;
}

}  // namespace tallowby::platform::linux_os
