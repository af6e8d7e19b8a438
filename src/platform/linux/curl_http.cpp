/*
 * Sends HTTP requests through libcurl and turns each answer into a Response or a FailureKind.
 * CurlClient::build starts curl once for the whole process, with allocators that wipe freed
 * blocks, and creates one easy handle and one multi handle per client. send resets the easy
 * handle, sets headers and callbacks that all point at a Transfer on its stack, then drives the
 * easy handle inside the multi handle until curl reports it done or a cancel arrives. The header
 * and body callbacks fill the Transfer's Response and enforce the body limit chosen from the
 * status. After the loop, send detaches everything curl could still reach before Transfer and
 * HeaderList go out of scope.
 */
#include "platform/linux/curl_http.h"

#include <curl/curl.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "support/c_callback_guard.h"

namespace tallowby::platform::linux_os {

using namespace support::http;
using support::fail;
using support::Result;
using support::SecureString;
using support::wipe;

// Declared only here, so the header needs no curl include.
struct CurlClient::Handles {
  struct EasyCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  struct MultiCleanup {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
  };
  // The multi handle goes last: the easy handle is never attached to it between requests.
  std::unique_ptr<CURLM, MultiCleanup> multi;
  std::unique_ptr<CURL, EasyCleanup> easy;
};

namespace {

// A header list whose lines are wiped before curl frees them: one of them carries the credential.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  // Walks the whole chain before freeing it; on an empty list the loop does nothing and
  // curl_slist_free_all takes the null pointer.
  ~HeaderList() {
    for (curl_slist* node = list_; node != nullptr; node = node->next) wipe(node->data, std::strlen(node->data));
    curl_slist_free_all(list_);
  }
  // On a failed append the list keeps its earlier nodes and false is returned; send folds that
  // into its ok flag.
  bool add(std::string_view line) {
    SecureString text(line);
    // A string_view carries no terminator, and curl_slist_append reads a C string, so the NUL is
    // appended explicitly.
    text.append(std::string_view("\0", 1));
    curl_slist* next = curl_slist_append(list_, text.data());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// ASCII-only: bytes outside A–Z compare unchanged, and different lengths fail at once, e.g.
// "content-length" equals "Content-Length".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// curl passes each header line with its line end, e.g. " text/html\r\n" becomes "text/html".
std::string_view trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
    v.remove_suffix(1);
  }
  return v;
}

// What the callbacks see of one transfer.
struct Transfer {
  CURL* easy;
  BodyLimits limits;
  Canceller* canceller;
  const std::function<void(const Response&)>& on_head;
  // Set only at the blank line ending a non-1xx header block; until then any failure is reported
  // as a FailureKind, not as a Response.
  bool head_received = false;
  bool stopped_by_limit = false;
  bool stopped_by_cancel = false;
  Response response;
};

// curl calls this once per line: a status line, a blank line ending a block, or a name and value;
// returning n goes on, returning 0 aborts the transfer.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim answer's headers are forgotten.
    t.response.content_length.reset();
    t.response.content_type.reset();
    return n;
  }
  // The limit is chosen before on_head runs, so on_head already sees it; e.g. with a limit of 1000
  // and Content-Length 5000 the transfer stops here, before any body byte arrives.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;
    t.head_received = true;
    t.response.status = status;
    t.response.limit = t.limits.for_status(status);
    if (t.on_head) t.on_head(t.response);
    if (t.response.content_length && *t.response.content_length > t.response.limit) {
      t.response.outcome = BodyOutcome::declared_too_long;
      t.stopped_by_limit = true;
      return 0;
    }
    // One block of the announced size, so a well-behaved body never moves.
    if (t.response.content_length) t.response.body.reserve(static_cast<std::size_t>(*t.response.content_length));
    return n;
  }
  // Lines without a colon, such as folded continuations, are passed over.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_header_value(line.substr(colon + 1));
  if (iequals(name, "Content-Length")) {
    std::uint64_t length = 0;
    bool valid = !value.empty();
    for (char c : value) {
      // (UINT64_MAX - 9) / 10 keeps length * 10 + 9 in range; a non-digit, an empty value or too
      // many digits leaves content_length unset rather than failing, and a later valid duplicate
      // overwrites an earlier one.
      if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) {
        valid = false;
        break;
      }
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (valid) t.response.content_length = length;
  } else if (iequals(name, "Content-Type")) {
    t.response.content_type = std::string(value);
  }
  return n;
}

// Cancel is checked before the limit, so a cancelled transfer reports cancelled, not too long.
std::size_t read_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.canceller != nullptr && t.canceller->cancelled()) {
    t.stopped_by_cancel = true;
    return 0;
  }
  // A body may reach the limit exactly; e.g. limit 100, 90 held, a 20-byte chunk stops here with
  // nothing of that chunk appended.
  if (t.response.body.size() + n > t.response.limit) {
    t.response.outcome = BodyOutcome::stream_too_long;
    t.stopped_by_limit = true;
    return 0;
  }
  t.response.body.append(std::string_view(data, n));
  return n;
}

// Nonzero makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK; the flag lets send tell that
// apart from a curl failure.
int check_progress(void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.canceller != nullptr && t.canceller->cancelled()) {
    t.stopped_by_cancel = true;
    return 1;
  }
  return 0;
}

// curl calls these; an exception (a caller's `on_head`, memory running out) must not unwind
// through it. Returning nothing read, or nonzero from progress, ends the transfer as failed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  return support::guard_c_callback(
      "an HTTP answer's header", [&] { return read_header(data, size, count, user); },
      [](const std::string&) { return std::size_t{0}; });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  return support::guard_c_callback(
      "an HTTP answer's body", [&] { return read_body(data, size, count, user); },
      [](const std::string&) { return std::size_t{0}; });
}

// Here the fallback is 1, so an exception aborts the transfer instead of letting it go on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return support::guard_c_callback(
      "an HTTP transfer's progress", [&] { return check_progress(user); }, [](const std::string&) { return 1; });
}

// head_received separates a failure before any answer from one while the body was coming;
// connection and resolution errors after the head count as body failures.
FailureKind classify(CURLcode code, bool head_received) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return head_received ? FailureKind::body : FailureKind::connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_OUT_OF_MEMORY:
      return FailureKind::builder;
    case CURLE_BAD_CONTENT_ENCODING:
      return FailureKind::decode;
    default:
      return head_received ? FailureKind::body : FailureKind::request;
  }
}

// curl's own blocks (the request it writes, the headers it reads, its transfer buffers) hold the
// credential, the verifier and the answers: each is wiped to its usable size before release.
void wiping_free(void* block) {
  if (block == nullptr) return;
  wipe(block, malloc_usable_size(block));
  std::free(block);
}

// Allocation passes straight through; only release and growth need to wipe.
void* wiping_malloc(std::size_t size) { return std::malloc(size); }

void* wiping_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

// Never lets the C library move a block: the one left behind would keep its bytes.
void* wiping_realloc(void* block, std::size_t size) {
  // A shrink or same-size request keeps the block as it is; a growth copies all held bytes, which
  // fit because size exceeds held. On failure the old block stays valid, as realloc requires.
  if (block == nullptr) return std::malloc(size);
  const std::size_t held = malloc_usable_size(block);
  if (size <= held) return block;
  void* grown = std::malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, held);
  wiping_free(block);
  return grown;
}

// Allocated with malloc so that wiping_free can release it like any other block.
char* wiping_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// The function-local static runs curl_global_init_mem once, even across threads, and keeps its
// result: a failed start fails every later build too.
CURLcode init_curl_once() {
  static const CURLcode global = curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiping_malloc, wiping_free,
                                                      wiping_realloc, wiping_strdup, wiping_calloc);
  return global;
}

// Options every request of a client carries; set again after each reset.
bool apply_base_options(CURL* easy, std::chrono::milliseconds timeout) {
  // Each option's result is folded in, so one failure fails the whole set. Redirects are not
  // followed, so a 3xx comes back as the answer; VERIFYHOST 2 checks the certificate's name.
  bool ok = true;
  ok &= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // The service speaks HTTP/1.1 over TLS; curl would otherwise take HTTP/2 where it is offered.
  ok &= curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  return ok;
}

}  // namespace

// Private: CurlClient::build is the only way to make one.
CurlClient::CurlClient(std::unique_ptr<Handles> handles, std::chrono::milliseconds timeout)
    : handles_(std::move(handles)), timeout_(timeout) {}
CurlClient::CurlClient(CurlClient&&) noexcept = default;
CurlClient& CurlClient::operator=(CurlClient&&) noexcept = default;
CurlClient::~CurlClient() = default;

// The timeout is also kept in the client, because send applies the base options again after each
// reset.
Result<CurlClient, FailureKind> CurlClient::build(std::chrono::milliseconds total_timeout) {
  if (init_curl_once() != CURLE_OK) return fail(FailureKind::builder);
  auto handles = std::make_unique<Handles>();
  handles->multi.reset(curl_multi_init());
  handles->easy.reset(curl_easy_init());
  if (!handles->multi || !handles->easy || !apply_base_options(handles->easy.get(), total_timeout)) {
    return fail(FailureKind::builder);
  }
  return CurlClient(std::move(handles), total_timeout);
}

Result<Response, FailureKind> CurlClient::send(const Request& request, BodyLimits limits, Canceller* canceller) {
  // Values are checked before any curl state changes, so a bad header fails with nothing sent.
  for (const Header& h : request.headers) {
    if (!is_safe_header_value(h.value)) return fail(FailureKind::builder);
  }
  if (request.bearer != nullptr && !is_safe_header_value(request.bearer->view())) return fail(FailureKind::builder);

  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  // A reset keeps the connection cache, so the requests of one client can share a connection.
  curl_easy_reset(easy);
  Transfer transfer{easy, limits, canceller, request.on_head, false, false, false, Response{}};

  // Must outlive the transfer: curl reads the list until CURLOPT_HTTPHEADER is cleared after the
  // loop.
  HeaderList headers;
  bool ok = apply_base_options(easy, timeout_);
  // curl's own "Accept: */*" is not one of ours, and "Expect: 100-continue" would stall large bodies.
  ok &= headers.add("Accept:") && headers.add("Expect:");
  for (const Header& h : request.headers) ok &= headers.add(h.name + ": " + h.value);
  if (request.bearer != nullptr) {
    SecureString line(std::string_view("Authorization: Bearer "));
    line.append(request.bearer->view());
    ok &= headers.add(line.view());
  }
  ok &= curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  switch (request.method) {
    case Method::get:
      ok &= curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
      break;
    case Method::post:
      // The size is set before the data so curl does not take the body's length from a terminator;
      // curl reads the body through this pointer rather than a copy, which is why it is cleared
      // after the loop.
      ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
            CURLE_OK;
      ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
      break;
    case Method::del:
      ok &= curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK;
      break;
  }
  ok &= curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
  // Without this curl never calls the progress function, and a cancel would be noticed only
  // between body chunks.
  ok &= curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!ok) return fail(FailureKind::builder);

  // Checked before the handle joins the multi handle, so a request cancelled in advance never
  // starts.
  if (canceller != nullptr && canceller->cancelled()) return fail(FailureKind::cancelled);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return fail(FailureKind::builder);
  // The wakeup interrupts curl_multi_poll from the cancelling thread; detach comes before the
  // handle leaves the multi handle.
  if (canceller != nullptr) canceller->attach([multi] { curl_multi_wakeup(multi); });

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    // A multi-level failure is mapped to CURLE_FAILED_INIT, which classify turns into request or
    // body.
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    if (CURLMsg* message = curl_multi_info_read(multi, &queued); message != nullptr && message->msg == CURLMSG_DONE) {
      result = message->data.result;
      break;
    }
    // Catches a cancel that arrived while perform ran, even when no callback was called in
    // between.
    if (canceller != nullptr && canceller->cancelled()) {
      transfer.stopped_by_cancel = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Woken early by data, by the time limit's timer, or by a cancel.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  if (canceller != nullptr) canceller->detach();
  // Removing the handle stops any transfer still under way, so no callback reaches Transfer after
  // send returns.
  curl_multi_remove_handle(multi, easy);
  // The request body and header list are ours; curl must not hold on to them.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);

  // Cancel wins over every other outcome, even after the head; limit stops keep the outcome their
  // callback set.
  if (transfer.stopped_by_cancel) return fail(FailureKind::cancelled);
  if (!transfer.head_received) return fail(classify(result, false));
  if (result != CURLE_OK && !transfer.stopped_by_limit) {
    transfer.response.outcome = BodyOutcome::failed;
    transfer.response.body_failure = classify(result, true);
  }
  // Any outcome other than complete drops the partial body, so a caller never sees a cut-off
  // answer.
  if (transfer.response.outcome != BodyOutcome::complete) transfer.response.body.clear();
  return std::move(transfer.response);
}

// A build failure's FailureKind is passed on unchanged; a successful client is moved onto the heap
// behind the HttpClient interface.
Result<std::unique_ptr<HttpClient>, FailureKind> CurlHttp::client(std::chrono::milliseconds total_timeout) {
  auto client = CurlClient::build(total_timeout);
  if (!client) return fail(client.error());
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(std::move(*client)));
}

}  // namespace tallowby::platform::linux_os
