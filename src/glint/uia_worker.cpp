// The worker thread, its queue and its clients.
#include "glint/uia_worker.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "library/diagnostics.h"

namespace tallowby::glint {

namespace {

constexpr const char* kWorkerGone = "Glint could not connect to the text field. Try reopening Glint.";
constexpr const char* kNoCaptureReply = "Glint could not read the text where you want to write.";
constexpr const char* kNoInsertReply = "Glint could not finish insertion.";
constexpr std::string_view kWorkerThreadName = "tallowby-uia";
constexpr const char* kThreadNotStarted = "could not start Tallowby UI Automation worker";
// The exit code of a start-up that cannot go on.
constexpr int kStartupFailed = 101;

template <class Reply>
void answer(std::promise<Reply>& reply, Reply value) {
  // A client that stopped waiting has dropped its end: nothing to tell.
  try {
    reply.set_value(std::move(value));
  } catch (const std::future_error&) {
  }
}

// Waits for the reply; a reply end dropped unanswered gives `unanswered`.
template <class Reply>
Reply await_reply(std::future<Reply>& reply, const char* unanswered) {
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return support::fail(unanswered);
  }
}

}  // namespace

class UiaRequestQueue {
 public:
  bool push(UiaRequest request) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    requests_.push_back(std::move(request));
    ready_.notify_one();
    return true;
  }

  std::optional<UiaRequest> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !requests_.empty() || senders_gone_; });
    if (requests_.empty()) return std::nullopt;
    UiaRequest next = std::move(requests_.front());
    requests_.pop_front();
    return next;
  }

  void close_sending() {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
    ready_.notify_all();
  }

  // Unserved requests are dropped here, so their clients see a closed reply channel.
  void close_receiving() {
    std::deque<UiaRequest> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(requests_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<UiaRequest> requests_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// Shared by every clone; the last clone dropped closes the queue.
class UiaWorker::Sender {
 public:
  explicit Sender(std::shared_ptr<UiaRequestQueue> queue) : queue_(std::move(queue)) {}
  ~Sender() { queue_->close_sending(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // `start` runs once, before the first request is queued.
  void start_on_first_send(std::function<void()> start) { start_ = std::move(start); }

  bool send(UiaRequest request) {
    if (start_) std::call_once(started_, start_);
    return queue_->push(std::move(request));
  }

 private:
  std::shared_ptr<UiaRequestQueue> queue_;
  std::function<void()> start_;
  std::once_flag started_;
};

bool UiaWorker::send(UiaRequest request) const { return sender_->send(std::move(request)); }

UiaReceiver::~UiaReceiver() {
  if (queue_) queue_->close_receiving();
}

std::optional<UiaRequest> UiaReceiver::receive() { return queue_->pop(); }

UiaQueueEnds make_uia_queue() {
  auto queue = std::make_shared<UiaRequestQueue>();
  return {UiaWorker(std::make_shared<UiaWorker::Sender>(queue)), UiaReceiver(queue)};
}

UiaWorkerServices uia_worker_services(platform::Platform& platform, std::function<library::ClipboardMarker&()> marker) {
  return {
      .set_up = [&platform]() -> platform::Accessibility* { return &platform.accessibility; },
      .windows = platform.windows,
      .clock = platform.system,
      .digests = platform.digests,
      .clipboard = platform.clipboard,
      .input = platform.input,
      .marker = std::move(marker),
      .wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

namespace {

void start_worker_thread(UiaReceiver receiver, UiaWorkerServices services) {
  try {
    std::thread([receiver = std::move(receiver), services = std::move(services)]() mutable {
      services.clock.name_current_thread(kWorkerThreadName);
      run_uia_worker(std::move(receiver), std::move(services));
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "%s\n", kThreadNotStarted);
    std::exit(kStartupFailed);
  }
}

}  // namespace

UiaWorker start_uia_worker(UiaWorkerServices services) {
  auto [sender, receiver] = make_uia_queue();
  start_worker_thread(std::move(receiver), std::move(services));
  return sender;
}

UiaWorker start_uia_worker_on_first_request(UiaWorkerServices services) {
  auto [sender, receiver] = make_uia_queue();
  // Held by the sending end until the first request: never started, it is dropped with it.
  auto held = std::make_shared<std::optional<UiaReceiver>>(std::move(receiver));
  sender.sender_->start_on_first_send([held, services = std::move(services)] {
    start_worker_thread(std::move(**held), services);
    held->reset();
  });
  return sender;
}

void reply_uia_unavailable(UiaRequest& request) {
  if (auto* capture = std::get_if<CaptureRequest>(&request)) {
    answer(capture->reply, CaptureReply(support::fail(std::string(kUiaUnavailable))));
  } else {
    answer(std::get<InsertRequest>(request).reply, InsertOutcome(support::fail(std::string(kUiaUnavailable))));
  }
}

void run_uia_worker(UiaReceiver receiver, UiaWorkerServices services) {
  platform::Accessibility* automation = services.set_up ? services.set_up() : nullptr;
  if (automation == nullptr) {
    while (auto request = receiver.receive()) reply_uia_unavailable(*request);
    return;
  }
  UiaSession session{*automation, services.windows, services.clock, services.digests};
  std::optional<CapturedTarget> kept;

  while (auto request = receiver.receive()) {
    // The desktop's service can be missing, or gone and back, at any time: each request finds it
    // first, and one it cannot reach gets the unavailable sentence without a call into it.
    if (!automation->connect()) {
      reply_uia_unavailable(*request);
      continue;
    }
    if (auto* capture = std::get_if<CaptureRequest>(&*request)) {
      library::DiagnosticLabelScope label(capture->diagnostic_label);
      auto captured = capture_target_context(session);
      if (!captured) {
        answer(capture->reply, CaptureReply(support::fail(std::move(captured).error())));
        continue;
      }
      kept.emplace(std::move(captured->target));  // releases the element of the previous capture
      answer(capture->reply, CaptureReply(std::move(captured->context)));
      continue;
    }
    auto& insert = std::get<InsertRequest>(*request);
    library::TimingSpan total(services.clock, "uia_insert_total");
    InsertServices insert_services{services.clipboard, services.input, services.marker(), services.wait};
    answer(insert.reply, insert_via_clipboard(session, insert_services, kept, insert.target_token, insert.candidate));
  }
}

CaptureReply request_capture(UiaWorker worker, std::string diagnostic_label) {
  CaptureRequest request{{}, std::move(diagnostic_label)};
  auto reply = request.reply.get_future();
  if (!worker.send(std::move(request))) return support::fail(kWorkerGone);
  return await_reply(reply, kNoCaptureReply);
}

InsertOutcome request_insert(UiaWorker worker, std::string target_token, std::string candidate,
                             std::uint64_t queued_at_ns) {
  InsertRequest request{{}, std::move(target_token), std::move(candidate), queued_at_ns};
  auto reply = request.reply.get_future();
  if (!worker.send(std::move(request))) return support::fail(kWorkerGone);
  return await_reply(reply, kNoInsertReply);
}

}  // namespace tallowby::glint
