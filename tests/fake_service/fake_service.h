// A loopback stand-in for the maker's service: every endpoint of the desktop connection,
// the snapshot upload and generation, with scripted answers per endpoint and a log.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tallowby::testing {

// One answer to send instead of the service's own behaviour.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  enum class Framing { exact, chunked, declared } framing = Framing::exact;
  std::size_t declared_length = 0;            // for `declared`: announced, then the body, then the end
  std::chrono::milliseconds delay{0};         // before the head
  std::chrono::milliseconds body_delay{0};    // between the two halves of a chunked body
  std::function<void()> before_rest = nullptr;  // runs there too: the body stalls until it returns
  bool drop = false;                          // close the connection without any answer
  std::shared_future<void> hold{};            // when set, the answer waits until it is ready
};

struct LoggedRequest {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The endpoints, as keys for scripts.
inline constexpr const char* kStartEndpoint = "POST /api/desktop/connection/start";
inline constexpr const char* kExchangeEndpoint = "POST /api/desktop/connection/exchange";
inline constexpr const char* kStatusEndpoint = "GET /api/desktop/connection";
inline constexpr const char* kRevokeEndpoint = "DELETE /api/desktop/connection";
inline constexpr const char* kSyncEndpoint = "POST /api/desktop/ai-access/sync";
inline constexpr const char* kGenerateEndpoint = "POST /api/desktop/glint/generate";
inline constexpr const char* kVerificationEndpoint = "GET /desktop/connect";

class FakeService {
 public:
  struct Options {
    int port = 0;  // 0: any free port
    // Approves an attempt at its first exchange (which still answers "pending"), for runs
    // where no browser visits the verification page.
    bool auto_approve = false;
    std::string device_name = "Ana's laptop";
    std::uint64_t poll_interval_seconds = 1;
    std::chrono::seconds attempt_lifetime{600};
    std::string candidate = "Thanks, I will send it today.";
    // Called with every committed snapshot, outside the service's lock.
    std::function<void(const std::vector<nlohmann::json>&)> on_commit;
  };

  explicit FakeService(Options options);
  FakeService() : FakeService(Options{}) {}
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string base_url() const;
  int port() const { return port_; }

  // Queues an answer for an endpoint; queued answers go first, then the service's own behaviour.
  void script(const std::string& endpoint, ScriptedAnswer answer);
  std::vector<LoggedRequest> log() const;
  std::vector<LoggedRequest> log_of(const std::string& endpoint) const;

  // A credential the service accepts, as if a connection had been made.
  void add_credential(const std::string& credential);
  std::set<std::string> credentials() const;
  // The items of the last committed snapshot, in order (chunked items reassembled).
  std::vector<nlohmann::json> snapshot() const;
  // Blocks until the server stops; for the program run by hand.
  void wait();

 private:
  struct Attempt {
    std::string challenge;
    std::chrono::system_clock::time_point expires;
    bool approved = false;
    bool consumed = false;
    int exchanges = 0;
  };
  struct ChunkedItem {
    nlohmann::json item;
    std::string item_digest;
    std::uint64_t chunk_count = 0;
    std::map<std::uint64_t, std::string> chunks;
  };
  struct Generation {
    std::map<std::uint64_t, std::vector<nlohmann::json>> batches;
    std::map<std::uint64_t, ChunkedItem> chunked;
  };

  void handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);
  void answer_scripted(const ScriptedAnswer& answer, const httplib::Request& req, httplib::Response& res);
  void start(const httplib::Request& req, httplib::Response& res);
  void verify_page(const httplib::Request& req, httplib::Response& res);
  void exchange(const httplib::Request& req, httplib::Response& res);
  void status(const httplib::Request& req, httplib::Response& res);
  void revoke(const httplib::Request& req, httplib::Response& res);
  void sync(const httplib::Request& req, httplib::Response& res);
  void generate(const httplib::Request& req, httplib::Response& res);
  bool authorised(const httplib::Request& req) const;

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::vector<LoggedRequest> log_;
  std::map<std::string, Attempt> attempts_;
  std::set<std::string> credentials_;
  std::map<std::string, Generation> generations_;
  std::vector<nlohmann::json> snapshot_;
  std::uint64_t counter_ = 0;
};

}  // namespace tallowby::testing
