// The worker thread, its queue and its clients.
#include "glint/uia_worker.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "support/diagnostics.h"

namespace tallowby::glint {

namespace {

constexpr const char* kWorkerGone = "Glint could not connect to the text field. Try reopening Glint.";
constexpr const char* kNoCaptureReply = "Glint could not read the text where you want to write.";
constexpr const char* kNoInsertReply = "Glint could not finish insertion.";
constexpr std::string_view kWorkerThreadName = "tallowby-uia";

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
    if (receiver_gone_ || stopped_) return false;
    requests_.push_back(std::move(request));
    ready_.notify_one();
    return true;
  }

  std::optional<UiaRequest> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !requests_.empty() || senders_gone_ || stopped_; });
    if (stopped_ || requests_.empty()) return std::nullopt;
    UiaRequest next = std::move(requests_.front());
    requests_.pop_front();
    return next;
  }

  void close_sending() {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
    ready_.notify_all();
  }

  // The worker ends after the request it serves now; the rest are dropped, as below.
  void stop() {
    std::deque<UiaRequest> dropped;
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(requests_);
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
  bool stopped_ = false;
};

// Shared by every clone; the last clone dropped closes the queue and waits for the thread, which
// uses facilities its owner destroys next.
class UiaWorker::Sender {
 public:
  explicit Sender(std::shared_ptr<UiaRequestQueue> queue) : queue_(std::move(queue)) {}
  ~Sender() {
    queue_->close_sending();
    join();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // The thread, started already or by the first send through `start`.
  void own_thread(std::thread thread) {
    std::lock_guard lock(thread_mutex_);
    thread_ = std::move(thread);
  }
  void start_on_first_send(std::function<std::thread()> start) { start_ = std::move(start); }

  bool send(UiaRequest request) {
    if (start_) {
      std::call_once(started_, [this] {
        try {
          own_thread(start_());
        } catch (const std::system_error&) {
          // No thread, so nobody serves: this and every later request is refused.
          std::fprintf(stderr, "%.*s\n", static_cast<int>(kThreadNotStarted.size()), kThreadNotStarted.data());
          queue_->stop();
        }
      });
    }
    return queue_->push(std::move(request));
  }

  void stop() {
    queue_->stop();
    join();
  }

 private:
  void join() {
    std::lock_guard lock(thread_mutex_);
    if (!thread_.joinable()) return;
    // Never the case in the program (the worker holds no sending end); a thread cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    thread_.join();
  }

  std::shared_ptr<UiaRequestQueue> queue_;
  std::function<std::thread()> start_;
  std::once_flag started_;
  std::mutex thread_mutex_;
  std::thread thread_;
};

bool UiaWorker::send(UiaRequest request) const { return sender_->send(std::move(request)); }

void UiaWorker::stop() const { sender_->stop(); }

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

// Throws std::system_error when the thread cannot be started.
std::thread start_worker_thread(UiaReceiver receiver, UiaWorkerServices services) {
  return std::thread([receiver = std::move(receiver), services = std::move(services)]() mutable {
    services.clock.name_current_thread(kWorkerThreadName);
    run_uia_worker(std::move(receiver), std::move(services));
  });
}

}  // namespace

support::Result<UiaWorker> start_uia_worker(UiaWorkerServices services) {
  auto [sender, receiver] = make_uia_queue();
  try {
    sender.sender_->own_thread(start_worker_thread(std::move(receiver), std::move(services)));
  } catch (const std::system_error&) {
    return support::fail(std::string(kThreadNotStarted));
  }
  return sender;
}

UiaWorker start_uia_worker_on_first_request(UiaWorkerServices services) {
  auto [sender, receiver] = make_uia_queue();
  // Held by the sending end until the first request: never started, it is dropped with it.
  auto held = std::make_shared<std::optional<UiaReceiver>>(std::move(receiver));
  sender.sender_->start_on_first_send([held, services = std::move(services)] {
    std::thread thread = start_worker_thread(std::move(**held), services);
    held->reset();
    return thread;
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
      support::DiagnosticLabelScope label(capture->diagnostic_label);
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
    support::TimingSpan total(services.clock, "uia_insert_total");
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
