// The fake service's endpoints on cpp-httplib. Its own behaviour follows the desktop protocol;
// scripted answers replace it one request at a time.
#include "fake_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <date/date.h>
#include <httplib.h>

#include <cstdlib>
#include <stdexcept>

#include "common/bounded_wait.h"
#include "platform/linux/openssl_digests.h"
#include "support/crypto.h"

namespace tallowby::testing {

using nlohmann::json;

namespace {

// Header names are lower-cased before they are stored in the log, so a test can look up
// "content-type" however the client spelled it.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& code) {
  send_json(res, status, json{{"code", code}});
}

// The challenge a client sends at start is compared with this value for the verifier it sends at
// exchange. Chunk and item digests in sync are compared with it too. So a client must send the
// base64url form of the raw SHA-256, not hex.
std::string digest(const std::string& text) {
  return support::base64url(platform::linux_os::OpenSslDigests().sha256(text));
}

// Ends the request's connection at once, so the client gets no answer at all.
void drop_connection(const httplib::Request& req) {
  // The handler gets no socket, so every open descriptor of the process is checked against the
  // request's two ports. shutdown, not close, is used: the descriptor stays open for the server's
  // own close, and its number is not freed while the server still holds it.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    // The "." and ".." entries give 0 from atoi, and the fd check just below skips them along with
    // the standard streams.
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
    sockaddr_in local{};
    length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    // Both the peer port and the local port must match. Another client connection has a different
    // peer port.
    if (ntohs(peer.sin_port) == req.remote_port && ntohs(local.sin_port) == req.local_port) {
      shutdown(fd, SHUT_RDWR);
    }
  }
  closedir(dir);
}

}  // namespace

FakeService::FakeService(Options options) : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  auto route = [this](const char* endpoint) {
    // Each route carries the same "METHOD path" string used as the script key, so handle() finds
    // the queue that script() filled.
    return [this, endpoint](const httplib::Request& req, httplib::Response& res) { handle(endpoint, req, res); };
  };
  server_->Post("/api/desktop/connection/start", route(kStartEndpoint));
  server_->Post("/api/desktop/connection/exchange", route(kExchangeEndpoint));
  server_->Get("/api/desktop/connection", route(kStatusEndpoint));
  server_->Delete("/api/desktop/connection", route(kRevokeEndpoint));
  server_->Post("/api/desktop/ai-access/sync", route(kSyncEndpoint));
  server_->Post("/api/desktop/glint/generate", route(kGenerateEndpoint));
  server_->Get("/desktop/connect", route(kVerificationEndpoint));
  // 64u << 20 is 67108864 bytes (64 MiB), enough for a large sync batch or chunk in one body.
  server_->set_payload_max_length(64u << 20);

  // bind_to_any_port returns the chosen port, or a negative value on failure. A failed
  // bind_to_port leaves port_ at 0. Either way the check below throws.
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) throw std::runtime_error("the fake service could not listen on 127.0.0.1");
  // Binding is already done, so base_url() is correct before any request arrives. Only the accept
  // loop runs on the thread.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the loop runs, so a service stopped at once would never end.
  if (!eventually([this] { return server_->is_running(); }, kTestWait,
                           std::chrono::milliseconds(1))) {
    // Throwing here leaves thread_ joinable. No destructor runs for an object whose constructor
    // threw.
    throw std::runtime_error("the fake service did not start listening");
  }
}

FakeService::~FakeService() {
  // stop() must come first, since the join would otherwise wait forever on the accept loop.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::wait() {
  // After this join, thread_ is no longer joinable, so the destructor skips its own join.
  if (thread_.joinable()) thread_.join();
}

void FakeService::script(const std::string& endpoint, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  // Answers queue per endpoint in arrival order, and each matching request consumes exactly one.
  scripts_[endpoint].push_back(std::move(answer));
}

std::vector<LoggedRequest> FakeService::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Matches "METHOD path", the same form as the endpoint constants. The path excludes the query, so
// "GET /desktop/connect" matches any attempt. Filtering works on the copy from log(), so the lock
// is not held while it runs.
std::vector<LoggedRequest> FakeService::log_of(const std::string& endpoint) const {
  std::vector<LoggedRequest> out;
  for (auto& entry : log()) {
    if (entry.method + " " + entry.path == endpoint) out.push_back(entry);
  }
  return out;
}

void FakeService::add_credential(const std::string& credential) {
  std::lock_guard lock(mutex_);
  credentials_.insert(credential);
}

std::set<std::string> FakeService::credentials() const {
  std::lock_guard lock(mutex_);
  return credentials_;
}

std::vector<json> FakeService::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

void FakeService::handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res) {
  std::optional<ScriptedAnswer> scripted;
  {
    std::lock_guard lock(mutex_);
    // Every request is logged before any script is taken, including those answered by a script or
    // dropped.
    LoggedRequest entry{req.method, req.path, {}, {}, req.body};
    const auto question = req.target.find('?');
    if (question != std::string::npos) entry.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) entry.headers[lower(name)] = value;
    log_.push_back(std::move(entry));
    // operator[] creates an empty queue for an endpoint never scripted, which then falls through
    // to the built-in behaviour.
    auto& queue = scripts_[endpoint];
    if (!queue.empty()) {
      scripted = std::move(queue.front());
      queue.pop_front();
    }
  }
  // The scripted answer runs outside the lock, so a held or delayed answer does not block other
  // requests or test calls.
  if (scripted) return answer_scripted(*scripted, req, res);
  if (endpoint == kStartEndpoint) return start(req, res);
  if (endpoint == kExchangeEndpoint) return exchange(req, res);
  if (endpoint == kStatusEndpoint) return status(req, res);
  if (endpoint == kRevokeEndpoint) return revoke(req, res);
  if (endpoint == kSyncEndpoint) return sync(req, res);
  if (endpoint == kGenerateEndpoint) return generate(req, res);
  return verify_page(req, res);
}

void FakeService::answer_scripted(const ScriptedAnswer& answer, const httplib::Request& req, httplib::Response& res) {
  // A held answer whose test never releases it is sent anyway, so a broken test fails, not hangs.
  if (answer.hold.valid()) answer.hold.wait_for(kTestWait);
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  // The response is left unfilled, and the connection is shut down beneath the server.
  if (answer.drop) {
    drop_connection(req);
    return;
  }
  res.status = answer.status;
  switch (answer.framing) {
    case ScriptedAnswer::Framing::exact:
      res.set_content(answer.body, answer.content_type.c_str());
      break;
    case ScriptedAnswer::Framing::chunked:
      // The answer is captured by copy, because the provider runs after this handler has returned.
      // For a 10-byte body, the first call (offset 0) writes 5 bytes. The next call (offset 5)
      // waits, runs before_rest, writes the last 5 and ends. A 1-byte or empty body has half 0, so
      // it goes out in one piece.
      res.set_chunked_content_provider(answer.content_type, [answer](std::size_t offset, httplib::DataSink& sink) {
        const std::size_t half = answer.body.size() / 2;
        if (offset == 0 && half > 0) {
          sink.write(answer.body.data(), half);
          return true;
        }
        if (answer.body_delay.count() > 0) std::this_thread::sleep_for(answer.body_delay);
        if (answer.before_rest) answer.before_rest();
        sink.write(answer.body.data() + offset, answer.body.size() - offset);
        sink.done();
        return true;
      });
      break;
    case ScriptedAnswer::Framing::declared:
      // When declared_length exceeds the body, the provider returns false once the body is
      // written. The client then sees fewer bytes than the announced Content-Length.
      res.set_content_provider(answer.declared_length, answer.content_type,
                               [answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= answer.body.size()) return false;  // ends short: connection closes
                                 sink.write(answer.body.data() + offset, answer.body.size() - offset);
                                 return true;
                               });
      break;
  }
}

bool FakeService::authorised(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // rfind(prefix, 0) only matches at position 0, so this is a case-sensitive prefix test.
  if (header.rfind(prefix, 0) != 0) return false;
  std::lock_guard lock(mutex_);
  return credentials_.contains(header.substr(prefix.size()));
}

void FakeService::start(const httplib::Request& req, httplib::Response& res) {
  // With exceptions off, bad JSON parses to a discarded value. That value fails is_object() and
  // yields 400.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("verifier_challenge") || !body["verifier_challenge"].is_string() ||
      !body.contains("device_name") || !body["device_name"].is_string()) {
    return send_error(res, 400, "invalid_request");
  }
  std::string id;
  const auto expires = std::chrono::system_clock::now() + options_.attempt_lifetime;
  {
    std::lock_guard lock(mutex_);
    // counter_ also numbers credentials in exchange, so the first start makes "attempt-1" and its
    // credential takes serial 2.
    id = "attempt-" + std::to_string(++counter_);
    attempts_[id] = Attempt{body["verifier_challenge"].get<std::string>(), expires};
  }
  // The URL points at this server's own verify page. expires_at is floored to whole seconds in UTC
  // ISO form.
  send_json(res, 200,
            json{{"attempt_id", id},
                 {"verification_url", base_url() + "/desktop/connect?attempt=" + id},
                 {"expires_at", date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(expires))},
                 {"poll_interval_seconds", options_.poll_interval_seconds}});
}

void FakeService::verify_page(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  // A missing attempt parameter reads as an empty string, which matches no attempt and gives 404.
  auto it = attempts_.find(req.get_param_value("attempt"));
  if (it == attempts_.end()) {
    res.status = 404;
    res.set_content("<p>Unknown connection request</p>", "text/html");
    return;
  }
  // Approving again is harmless. A consumed attempt stays consumed.
  it->second.approved = true;
  res.set_content("<p>Tallowby Desktop is connected. You can close this page.</p>", "text/html");
}

void FakeService::exchange(const httplib::Request& req, httplib::Response& res) {
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("attempt_id") || !body["attempt_id"].is_string() ||
      !body.contains("verifier") || !body["verifier"].is_string()) {
    return send_error(res, 400, "invalid_request");
  }
  std::lock_guard lock(mutex_);
  auto it = attempts_.find(body["attempt_id"].get<std::string>());
  // Checks run in a fixed order: unknown (404), expired (410), wrong verifier (400), consumed
  // (409), not yet approved (409 pending). A wrong verifier on a consumed attempt therefore gets
  // 400.
  if (it == attempts_.end()) return send_error(res, 404, "attempt_expired");
  Attempt& attempt = it->second;
  if (std::chrono::system_clock::now() >= attempt.expires) return send_error(res, 410, "attempt_expired");
  if (digest(body["verifier"].get<std::string>()) != attempt.challenge) {
    return send_error(res, 400, "invalid_verifier");
  }
  if (attempt.consumed) return send_error(res, 409, "attempt_consumed");
  ++attempt.exchanges;
  if (!attempt.approved) {
    // With auto_approve, the first exchange still answers pending, and the second returns the
    // credential.
    if (options_.auto_approve) attempt.approved = true;
    return send_error(res, 409, "attempt_pending");
  }
  attempt.consumed = true;
  const std::string serial = std::to_string(++counter_);
  // Gives "tallowby-cred-<serial>-" followed by the first 20 characters of the digest of attempt
  // id plus serial.
  const std::string credential = "tallowby-cred-" + serial + "-" + digest(it->first + serial).substr(0, 20);
  credentials_.insert(credential);
  send_json(res, 200, json{{"credential", credential}, {"device", {{"name", options_.device_name}}}});
}

void FakeService::status(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req)) return send_error(res, 401, "authentication_required");
  send_json(res, 200, json{{"connected", true}, {"device", {{"name", options_.device_name}}}});
}

void FakeService::revoke(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req)) return send_error(res, 401, "authentication_required");
  std::lock_guard lock(mutex_);
  // 7 is the length of "Bearer ", which authorised() has just required.
  credentials_.erase(req.get_header_value("Authorization").substr(7));
  const std::size_t deleted = snapshot_.size();
  snapshot_.clear();
  send_json(res, 200, json{{"disconnected", true}, {"deleted", deleted}});
}

void FakeService::sync(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req)) return send_error(res, 401, "authentication_required");
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || body.value("transport_version", 0) != 2 || !body.contains("sync_generation") ||
      !body["sync_generation"].is_string() || !body.contains("items") || !body["items"].is_array()) {
    return send_error(res, 400, "invalid_sync");
  }
  std::unique_lock lock(mutex_);
  // operator[] creates the generation on first use, whether by a batch, a chunk or a commit.
  Generation& generation = generations_[body["sync_generation"].get<std::string>()];
  const auto batch_count = body.value("batch_count", std::uint64_t{0});
  const auto expected = body.value("expected_item_count", std::uint64_t{0});

  if (body.value("commit", false)) {
    std::vector<json> items;
    // Indexes 0..batch_count-1 are assembled in order. A plain batch at an index takes precedence
    // over a chunked item there.
    for (std::uint64_t index = 0; index < batch_count; ++index) {
      if (auto batch = generation.batches.find(index); batch != generation.batches.end()) {
        items.insert(items.end(), batch->second.begin(), batch->second.end());
        continue;
      }
      auto chunked = generation.chunked.find(index);
      // Chunks are keyed by index, so any chunk_count distinct indexes complete the item. They are
      // joined in index order.
      if (chunked == generation.chunked.end() || chunked->second.chunks.size() != chunked->second.chunk_count) {
        // A failed commit returns before the erase below, so the staged generation survives for
        // another commit.
        return send_error(res, 400, "incomplete_sync");
      }
      std::string content;
      for (const auto& [_, piece] : chunked->second.chunks) content += piece;
      if (digest(content) != chunked->second.item_digest) return send_error(res, 400, "item_digest_mismatch");
      json item = chunked->second.item;
      item["content"] = content;
      items.push_back(std::move(item));
    }
    if (items.size() != expected) return send_error(res, 400, "item_count_mismatch");
    // Items are matched by type and local id. If the old snapshot holds notes a and b and the new
    // one only a, deleted is 1.
    auto key = [](const json& item) {
      return item.value("item_type", "") + "\n" + item.value("local_item_id", "");
    };
    std::set<std::string> kept;
    for (const auto& item : items) kept.insert(key(item));
    std::size_t deleted = 0;
    for (const auto& old : snapshot_) deleted += kept.contains(key(old)) ? 0 : 1;
    snapshot_ = std::move(items);
    generations_.erase(body["sync_generation"].get<std::string>());
    send_json(res, 200, json{{"synced", snapshot_.size()}, {"deleted", deleted}});
    if (options_.on_commit) {
      const auto committed = snapshot_;
      // The lock is released before the callback, so the callback may call snapshot() or other
      // locked members without deadlock.
      lock.unlock();
      options_.on_commit(committed);
    }
    return;
  }

  const auto batch_index = body.value("batch_index", std::uint64_t{0});
  // A missing batch_count reads as 0, so every staging request without it is refused.
  if (batch_index >= batch_count) return send_error(res, 400, "invalid_batch_index");
  if (body.contains("transport_chunk")) {
    const json& chunk = body["transport_chunk"];
    const std::string content = chunk.value("content", "");
    if (digest(content) != chunk.value("chunk_digest", "")) return send_error(res, 400, "chunk_digest_mismatch");
    ChunkedItem& item = generation.chunked[batch_index];
    // Each chunk rewrites the item's metadata, so the last chunk received decides it.
    item.item = chunk.value("item", json::object());
    item.item_digest = chunk.value("item_digest", "");
    item.chunk_count = chunk.value("chunk_count", std::uint64_t{0});
    // A repeated chunk replaces the earlier copy: a retried step is harmless.
    item.chunks[chunk.value("chunk_index", std::uint64_t{0})] = content;
    return send_json(res, 200, json{{"received", item.chunks.size()}, {"chunk_count", item.chunk_count}});
  }
  // A resent batch replaces the earlier one at the same index.
  generation.batches[batch_index] = body["items"].get<std::vector<json>>();
  send_json(res, 200, json{{"staged", body["items"].size()}});
}

void FakeService::generate(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req)) return send_error(res, 401, "authentication_required");
  const json body = json::parse(req.body, nullptr, false);
  // Only the presence of "context" is checked. Every valid request gets the same candidate from
  // Options.
  if (!body.is_object() || !body.contains("context")) return send_error(res, 400, "invalid_glint_request");
  send_json(res, 200, json{{"candidate", options_.candidate}});
}

}  // namespace tallowby::testing
