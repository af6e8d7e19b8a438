// The accessibility worker "tallowby-uia": the one thread that reads other applications' fields
// and inserts into them, serving capture and insert requests one at a time from an unbounded
// queue, and keeping the target of its last successful capture for the next insertion.
//
// The way in is request_capture and request_insert, each waiting for the worker's reply without a
// time limit: the attempt and the insert command run them (through their replaceable steps) as a
// work item of the runtime's blocking pool, so no async thread waits on the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <variant>

#include "glint/insertion.h"
#include "library/clips/captured_context.h"
#include "library/clips/clipboard_marker.h"
#include "platform/platform.h"
#include "support/result.h"

namespace tallowby::glint {

// A capture's reply: the context, or the sentence why there is none.
using CaptureReply = support::Result<library::CapturedContext>;

struct CaptureRequest {
  std::promise<CaptureReply> reply;
  std::string diagnostic_label;
};

struct InsertRequest {
  std::promise<InsertOutcome> reply;
  std::string target_token;
  std::string candidate;
  std::uint64_t queued_at_ns = 0;  // monotonic time at which the client queued it
};

using UiaRequest = std::variant<CaptureRequest, InsertRequest>;

class UiaRequestQueue;
struct UiaQueueEnds;
UiaQueueEnds make_uia_queue();
struct UiaWorkerServices;

// The sending end of the worker's queue. Copies are clones; the worker ends when the last one
// is dropped.
class UiaWorker {
 public:
  // False when the worker is gone; the request is then dropped.
  bool send(UiaRequest request) const;
  // Ends the worker for every clone: requests not yet served are dropped (their clients see no
  // reply) and later ones refused; returns once the thread has ended, after the request it is
  // serving. For the owner, before it destroys what the worker uses.
  void stop() const;

 private:
  friend UiaQueueEnds make_uia_queue();
  friend UiaWorker start_uia_worker_on_first_request(UiaWorkerServices services);
  friend support::Result<UiaWorker> start_uia_worker(UiaWorkerServices services);
  class Sender;
  explicit UiaWorker(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}
  std::shared_ptr<Sender> sender_;
};

// The receiving end; dropping it refuses later sends and drops what is still queued.
class UiaReceiver {
 public:
  UiaReceiver(UiaReceiver&&) = default;
  UiaReceiver& operator=(UiaReceiver&&) = default;
  ~UiaReceiver();
  // The next request in arrival order; nullopt once every sender is gone and the queue is empty.
  std::optional<UiaRequest> receive();

 private:
  friend UiaQueueEnds make_uia_queue();
  explicit UiaReceiver(std::shared_ptr<UiaRequestQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<UiaRequestQueue> queue_;
};

struct UiaQueueEnds {
  UiaWorker sender;
  UiaReceiver receiver;
};

// What the worker works with. The facilities must outlive every request it serves.
struct UiaWorkerServices {
  // Runs first on the worker thread; nullptr means accessibility cannot be set up, and every
  // request is then answered with the unavailable sentence.
  std::function<platform::Accessibility*()> set_up;
  platform::Windows& windows;
  const platform::System& clock;
  const platform::Digests& digests;
  platform::Clipboard& clipboard;
  platform::Input& input;
  // The program's one self-write marker, looked up on the first insertion.
  std::function<library::ClipboardMarker&()> marker;
  std::function<void(std::chrono::milliseconds)> wait;
};

// The program's own services: the platform's facilities and the program's one marker.
UiaWorkerServices uia_worker_services(platform::Platform& platform, std::function<library::ClipboardMarker&()> marker);

inline constexpr std::string_view kUiaUnavailable =
    "Glint cannot access this text field right now. Try reopening Glint.";

inline constexpr std::string_view kThreadNotStarted = "could not start Tallowby UI Automation worker";

// Starts the worker thread and returns at once, before the worker has set itself up; fails with
// kThreadNotStarted when the thread cannot be started.
support::Result<UiaWorker> start_uia_worker(UiaWorkerServices services);

// The same worker, its thread started by the first request sent: for a process that may never
// send one (the command-line tool). A thread that cannot be started then refuses that request and
// every later one (their clients answer that the worker is gone).
UiaWorker start_uia_worker_on_first_request(UiaWorkerServices services);

// The worker thread's body; returns once every sender is gone and the queue is drained.
void run_uia_worker(UiaReceiver receiver, UiaWorkerServices services);

void reply_uia_unavailable(UiaRequest& request);

// Blocking clients: queue one request and wait for its reply without a time limit.
CaptureReply request_capture(UiaWorker worker, std::string diagnostic_label);
InsertOutcome request_insert(UiaWorker worker, std::string target_token, std::string candidate,
                             std::uint64_t queued_at_ns);

}  // namespace tallowby::glint
