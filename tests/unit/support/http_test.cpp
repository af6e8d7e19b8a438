// The HTTP client against the loopback fake service: limits, framing, failures by kind,
// cancellation in the middle of a body, redirects, the headers it sends, the HTTP version it
// offers and what curl leaves in memory.
#include "platform/linux/curl_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/bounded_wait.h"
#include "fake_service.h"

namespace tallowby::support::http {
namespace {

using tallowby::testing::FakeService;
using tallowby::testing::ScriptedAnswer;
namespace ts = tallowby::testing;
using Client = platform::linux_os::CurlClient;

constexpr BodyLimits kLimits{100, 50};

struct Exchange {
  FakeService service;
  Client client = std::move(Client::build(std::chrono::seconds(10)).value());

  Result<Response, FailureKind> get(ScriptedAnswer answer, Canceller* canceller = nullptr) {
    service.script(ts::kVerificationEndpoint, std::move(answer));
    return client.send(Request{Method::get, service.base_url() + "/desktop/connect", {}, nullptr, {}}, kLimits,
                       canceller);
  }
};

ScriptedAnswer framed(int status, std::string body, ScriptedAnswer::Framing framing, std::size_t declared = 0) {
  ScriptedAnswer a{status, std::move(body)};
  a.framing = framing;
  a.declared_length = declared;
  return a;
}


// A loopback listener for one connection: it reads until `complete` says the request is in (or
// the client stops), shows the bytes to `inspect`, answers `reply` and closes. What it read and
// sent is wiped, so the test's own copies of a secret are only the ones it means to have.
class OneConnectionServer {
 public:
  using Complete = std::function<bool(std::string_view)>;
  using Inspect = std::function<void(std::string_view)>;

  OneConnectionServer(Complete complete, Inspect inspect, SecureBuffer reply = SecureBuffer())
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, complete = std::move(complete), inspect = std::move(inspect),
                           reply = std::move(reply)] { serve(complete, inspect, reply); });
  }
  ~OneConnectionServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_) + "/"; }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve(const Complete& complete, const Inspect& inspect, const SecureBuffer& reply) {
    // Only a guard against a client that never comes; no result depends on it.
    constexpr int kGuardMs = 20000;
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, kGuardMs) != 1) return;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    // Read straight into a wiping buffer: no copy on this thread's stack.
    constexpr std::size_t kRoom = 1 << 16;
    SecureBuffer received;
    received.reserve(kRoom);
    std::size_t got = 0;
    while (got < kRoom) {
      received.resize(got);
      if (complete(received.view())) break;
      pollfd in{peer, POLLIN, 0};
      if (::poll(&in, 1, kGuardMs) != 1) break;
      received.resize(kRoom);
      const ssize_t n = ::recv(peer, received.data() + got, kRoom - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    received.resize(got);
    inspect(received.view());
    if (!reply.empty()) (void)!::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Everything the client sent was read, so closing hands it the whole answer, then the end.
    ::close(peer);
  }

  int listener_;
  int port_ = 0;
  std::thread thread_;
};

// A secret that is never held whole outside the buffers under test: each character comes from
// its index, so a search can compare memory with it without a copy of its own.
struct GeneratedSecret {
  std::uint32_t seed;
  std::size_t length = 48;
  char at(std::size_t i) const {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::uint64_t mixed = (seed + i * 0x9E3779B1u) * 0xBF58476D1CE4E5B9ull;
    return kAlphabet[(mixed >> 29) % (sizeof kAlphabet - 1)];
  }
  SecureString text() const {
    SecureString out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      const char c = at(i);
      out.append(std::string_view(&c, 1));
    }
    return out;
  }
  std::size_t count_in(std::string_view bytes) const {
    std::size_t found = 0;
    for (std::size_t start = 0; start + length <= bytes.size(); ++start) {
      std::size_t i = 0;
      while (i < length && bytes[start + i] == at(i)) ++i;
      if (i == length) ++found;
    }
    return found;
  }
};

// How often the secret appears in this process's writable memory that is not a file (heap, thread
// stacks, anonymous mappings), read through /proc/self/mem.
[[maybe_unused]] std::size_t count_in_process_memory(const GeneratedSecret& secret) {
  std::ifstream maps("/proc/self/maps");
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return 0;
  std::size_t found = 0;
  std::vector<char> block(1 << 20);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (!path.empty() && path != "[heap]" && path != "[stack]") continue;
    const std::size_t dash = range.find('-');
    const std::uint64_t from = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Overlapping reads, so a secret across two reads is still seen.
    for (std::uint64_t at = from; at < to; at += block.size() - secret.length) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at));
      const ssize_t got = ::pread(mem, block.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      // The block being searched is this function's own and is skipped.
      if (at <= reinterpret_cast<std::uintptr_t>(block.data()) &&
          reinterpret_cast<std::uintptr_t>(block.data()) < at + static_cast<std::uint64_t>(got)) {
        continue;
      }
      found += secret.count_in(std::string_view(block.data(), static_cast<std::size_t>(got)));
      if (static_cast<std::size_t>(got) < want) break;
    }
  }
  wipe(block.data(), block.size());
  ::close(mem);
  return found;
}

TEST(HttpClient, BodyLimitsByStatusAndFraming) {
  using F = ScriptedAnswer::Framing;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    BodyOutcome outcome;
    std::size_t size;
  };
  const Case cases[] = {
      {"exactly the limit", framed(200, std::string(100, 'a'), F::exact), BodyOutcome::complete, 100},
      {"one over, declared", framed(200, std::string(101, 'a'), F::exact), BodyOutcome::declared_too_long, 0},
      {"one over, chunked", framed(200, std::string(101, 'a'), F::chunked), BodyOutcome::stream_too_long, 0},
      {"exactly, chunked", framed(200, std::string(100, 'a'), F::chunked), BodyOutcome::complete, 100},
      {"error limit applies", framed(500, std::string(51, 'a'), F::exact), BodyOutcome::declared_too_long, 0},
      {"error exactly", framed(404, std::string(50, 'a'), F::exact), BodyOutcome::complete, 50},
      {"shorter than declared", framed(200, "abc", F::declared, 10), BodyOutcome::failed, 0},
  };
  for (const Case& c : cases) {
    Exchange x;
    auto answer = x.get(c.answer);
    ASSERT_TRUE(answer.ok()) << c.name;
    EXPECT_EQ(answer->status, c.answer.status) << c.name;
    EXPECT_EQ(answer->outcome, c.outcome) << c.name;
    EXPECT_EQ(answer->body.size(), c.size) << c.name;
  }
}

// A caller's head callback that throws runs inside curl's header callback: the exception must
// not cross curl, and the transfer ends as failed instead.
TEST(HttpClient, AnExceptionInTheHeadCallbackFailsTheTransfer) {
  Exchange x;
  x.service.script(ts::kVerificationEndpoint, framed(200, "body", ScriptedAnswer::Framing::exact));
  Request request{Method::get, x.service.base_url() + "/desktop/connect", {}, nullptr, {}};
  request.on_head = [](const Response&) { throw std::runtime_error("the caller failed"); };
  auto answer = x.client.send(request, kLimits);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->outcome, BodyOutcome::failed);
  EXPECT_TRUE(answer->body.empty());
  // The client is still good for the next request.
  auto next = x.get(framed(200, "again", ScriptedAnswer::Framing::exact));
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->body.view(), "again");
}

TEST(HttpClient, RedirectsAreAnswersNotFollowed) {
  Exchange x;
  ScriptedAnswer redirect{302, ""};
  redirect.content_type = "text/plain";
  auto answer = x.get(redirect);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(x.service.log().size(), 1u);
}

TEST(HttpClient, FailuresBeforeAnAnswerByKind) {
  {
    Exchange x;
    ScriptedAnswer dropped;
    dropped.drop = true;
    auto answer = x.get(dropped);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), FailureKind::request);
  }
  {
    std::string closed_url;
    {
      FakeService gone;
      closed_url = gone.base_url() + "/x";
    }
    auto client = Client::build(std::chrono::seconds(5));
    auto answer = client->send(Request{Method::get, closed_url, {}, nullptr, {}}, kLimits);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), FailureKind::connect);
  }
  {
    FakeService service;
    ScriptedAnswer slow{200, "late"};
    slow.delay = std::chrono::milliseconds(1500);
    service.script(ts::kVerificationEndpoint, slow);
    auto client = Client::build(std::chrono::milliseconds(300));
    auto answer = client->send(Request{Method::get, service.base_url() + "/desktop/connect", {}, nullptr, {}}, kLimits);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), FailureKind::timeout);
    EXPECT_EQ(failure_category(answer.error()), "timeout");
  }
}

TEST(HttpClient, ACancelStopsATransferInTheMiddleOfItsBody) {
  Exchange x;
  ScriptedAnswer slow = framed(200, std::string(80, 'a'), ScriptedAnswer::Framing::chunked);
  // The body stalls after its first half until the cancel has been answered, so the cancel is
  // known to land in the middle of the body (and a client that ignored it would hang, not pass).
  std::promise<void> halfway;
  std::promise<void> answered;
  std::shared_future<void> answered_signal = answered.get_future().share();
  slow.before_rest = [&halfway, answered_signal] {
    halfway.set_value();
    answered_signal.wait_for(tallowby::testing::kTestWait);
  };
  Canceller canceller;
  auto running = std::async(std::launch::async, [&] { return x.get(slow, &canceller); });
  ASSERT_EQ(halfway.get_future().wait_for(tallowby::testing::kTestWait), std::future_status::ready);
  canceller.cancel();
  auto answer = tallowby::testing::get_within(running, "the cancelled transfer");
  answered.set_value();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), FailureKind::cancelled);
}

TEST(HttpClient, SendsOnlyItsOwnHeadersAndTheBody) {
  FakeService service;
  service.add_credential("secret-token");
  auto client = Client::build(std::chrono::seconds(5));
  const SecureString bearer(std::string_view("secret-token"));
  const std::string body(2 << 20, 'b');  // large enough that curl would otherwise ask to continue
  Request request{Method::post, service.base_url() + "/api/desktop/ai-access/sync",
                  {{"Content-Type", "application/json"}}, &bearer, body};
  auto answer = client->send(request, BodyLimits{8192, 8192});
  ASSERT_TRUE(answer.ok());
  const auto logged = service.log().at(0);
  EXPECT_EQ(logged.body, body);
  EXPECT_EQ(logged.headers.at("authorization"), "Bearer secret-token");
  EXPECT_EQ(logged.headers.at("content-type"), "application/json");
  for (const char* absent : {"user-agent", "accept", "expect", "accept-encoding"}) {
    EXPECT_FALSE(logged.headers.contains(absent)) << absent;
  }
}

TEST(HttpClient, RefusesAHeaderValueThatWouldBreakItsLine) {
  FakeService service;
  auto client = Client::build(std::chrono::seconds(5));
  const std::string url = service.base_url() + "/desktop/connect";
  const std::string_view values[] = {"a\r\nX-Evil: 1", "a\nX-Evil: 1", "a\rb", std::string_view("a\0b", 3)};
  for (std::string_view value : values) {
    auto as_header = client->send(Request{Method::get, url, {{"X-Test", std::string(value)}}, nullptr, {}}, kLimits);
    ASSERT_FALSE(as_header.ok()) << value;
    EXPECT_EQ(as_header.error(), FailureKind::builder) << value;
    const SecureString bearer(value);
    auto as_bearer = client->send(Request{Method::get, url, {}, &bearer, {}}, kLimits);
    ASSERT_FALSE(as_bearer.ok()) << value;
    EXPECT_EQ(as_bearer.error(), FailureKind::builder) << value;
  }
  EXPECT_TRUE(service.log().empty());
  // The same client still sends a sound request.
  auto sound = client->send(Request{Method::get, url, {{"X-Test", "a\tb c"}}, nullptr, {}}, kLimits);
  ASSERT_TRUE(sound.ok());
  EXPECT_EQ(service.log().at(0).headers.at("x-test"), "a\tb c");
}


TEST(HttpClient, OffersOnlyHttp11OverTls) {
  // The protocols the client offers are in its first TLS record, sent before any certificate is
  // seen; a TLS record header gives that record's length.
  auto record_in = [](std::string_view bytes) {
    if (bytes.size() < 5) return false;
    const std::size_t length = (std::size_t{static_cast<unsigned char>(bytes[3])} << 8) | static_cast<unsigned char>(bytes[4]);
    return bytes.size() >= 5 + length;
  };
  std::string hello;
  OneConnectionServer server(record_in, [&hello](std::string_view bytes) { hello = bytes; });
  auto client = Client::build(std::chrono::seconds(10));
  ASSERT_TRUE(client.ok());
  auto answer = client->send(Request{Method::get, server.url("https"), {}, nullptr, {}}, kLimits);
  server.wait();
  EXPECT_FALSE(answer.ok()) << "the listener speaks no TLS";
  ASSERT_TRUE(record_in(hello)) << "no client hello arrived";
  EXPECT_NE(hello.find("\x08http/1.1"), std::string::npos);
  EXPECT_EQ(hello.find("\x02h2"), std::string::npos) << "HTTP/2 must not be offered";
}

TEST(HttpClient, LeavesNoSecretInCurlsMemoryAfterUse) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator reserves more memory than a search can read";
#else
  std::random_device random;
  const GeneratedSecret credential{static_cast<std::uint32_t>(random())};
  const GeneratedSecret verifier{static_cast<std::uint32_t>(random())};
  const GeneratedSecret answered{static_cast<std::uint32_t>(random())};
  const std::size_t body_size = 13 + verifier.length + 2;
  auto whole_request = [body_size](std::string_view bytes) {
    const std::size_t head = bytes.find("\r\n\r\n");
    return head != std::string_view::npos && bytes.size() >= head + 4 + body_size;
  };
  std::atomic<std::size_t> arrived{0};
  SecureBuffer reply;
  {
    const SecureString secret = answered.text();
    reply.append("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ");
    reply.append(std::to_string(17 + secret.size()));
    reply.append("\r\n\r\n{\"credential\":\"");
    reply.append(secret.view());
    reply.append("\"}");
  }
  OneConnectionServer server(
      whole_request,
      [&](std::string_view bytes) { arrived = credential.count_in(bytes) + verifier.count_in(bytes); },
      std::move(reply));
  {
    auto client = Client::build(std::chrono::seconds(10));
    ASSERT_TRUE(client.ok());
    const SecureString bearer = credential.text();
    SecureBuffer body;
    body.append("{\"verifier\":\"");
    body.append(verifier.text().view());
    body.append("\"}");
    ASSERT_EQ(body.size(), body_size);
    auto answer = client->send(
        Request{Method::post, server.url("http"), {{"Content-Type", "application/json"}}, &bearer, body.view()},
        BodyLimits{8192, 8192});
    server.wait();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answered.count_in(answer->body.view()), 1u);
  }
  EXPECT_EQ(arrived.load(), 2u) << "the credential and the verifier reached the listener";
  // The client, its buffers and the test's own are gone: no copy may be left anywhere.
  EXPECT_EQ(count_in_process_memory(credential), 0u) << "the credential";
  EXPECT_EQ(count_in_process_memory(verifier), 0u) << "the verifier";
  EXPECT_EQ(count_in_process_memory(answered), 0u) << "the answer";
#endif
}

}  // namespace
}  // namespace tallowby::support::http
