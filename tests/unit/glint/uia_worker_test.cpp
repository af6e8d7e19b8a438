// The accessibility worker started on its first request: set up only then, and serving every
// request on its one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>
#include <stdexcept>

#include "glint/uia_worker.h"
#include "platform/fake/fake_platform.h"
#include "unit/glint/glint_world.h"

namespace tallowby::glint {
namespace {

struct CountedServices {
  testing::PageWorld desk;
  platform::fake::FakePlatform platform;
  std::atomic<int> set_ups{0};
  std::atomic<bool> sent{false};
  std::atomic<bool> set_up_before_send{false};
  std::string set_up_thread_name;  // written by the worker before its first reply

  UiaWorkerServices services() {
    return {
        .set_up = [this]() -> platform::Accessibility* {
          if (!sent) set_up_before_send = true;
          set_up_thread_name = desk.system.current_thread_name();
          ++set_ups;
          return &desk.a11y;
        },
        .windows = desk.windows,
        .clock = desk.system,
        .digests = desk.digests,
        .clipboard = platform.clipboard,
        .input = platform.input,
        .marker = []() -> library::ClipboardMarker& { throw std::logic_error("no insertion in these tests"); },
        .wait = [](std::chrono::milliseconds) {},
    };
  }
};

TEST(UiaWorkerOnFirstRequest, SetsUpWithTheFirstRequestAndServesEveryOne) {
  CountedServices used;
  CountedServices unused;
  UiaWorker worker = start_uia_worker_on_first_request(used.services());
  // Dropping the last sending end waits for the worker's thread, whose first act is the set-up:
  // had the thread started with the worker, the set-up would have run by now.
  { UiaWorker dropped = start_uia_worker_on_first_request(unused.services()); }
  EXPECT_EQ(unused.set_ups, 0) << "a worker dropped unused never starts";

  used.sent = true;
  for (int i = 0; i < 2; ++i) {
    CaptureReply reply = request_capture(worker, "first-request");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->context_text, "Subject: Plans\nHello there");
  }
  EXPECT_EQ(used.set_ups, 1);
  EXPECT_FALSE(used.set_up_before_send);
  EXPECT_EQ(used.set_up_thread_name, "tallowby-uia");
}

// A service that cannot be reached answers each request as unavailable, without a call into it,
// and one that comes back serves the next request.
TEST(UiaWorkerOnFirstRequest, AnUnreachableServiceAnswersUnavailableUntilItIsBack) {
  CountedServices used;
  UiaWorker worker = start_uia_worker_on_first_request(used.services());
  used.sent = true;
  used.desk.a11y.set_reachable(false);
  for (int press = 0; press < 2; ++press) {
    CaptureReply reply = request_capture(worker, "");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), kUiaUnavailable);
  }
  InsertOutcome inserted = request_insert(worker, "token", "text", 0);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), kUiaUnavailable);
  used.desk.a11y.set_reachable(true);
  CaptureReply reply = request_capture(worker, "");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->context_text, "Subject: Plans\nHello there");
}

// The owner stops the worker before it destroys what the worker uses: requests still queued are
// dropped unanswered, later ones are refused, and stop() returns once the thread has ended.
TEST(UiaWorkerStop, DropsQueuedRequestsRefusesLaterOnesAndEndsTheThread) {
  CountedServices used;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  UiaWorkerServices services = used.services();
  auto set_up = services.set_up;
  services.set_up = [set_up, released]() {
    released.wait();  // the worker is busy while the requests queue up
    return set_up();
  };
  UiaWorker worker = start_uia_worker_on_first_request(std::move(services));
  // Both requests wait in the queue behind the set-up, then the owner stops the worker.
  std::vector<std::future<CaptureReply>> replies;
  for (int i = 0; i < 2; ++i) {
    CaptureRequest request{{}, "queued"};
    replies.push_back(request.reply.get_future());
    ASSERT_TRUE(worker.send(std::move(request)));
  }
  auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "stop waits for the thread, which is still setting up";
  release.set_value();
  stopped.get();
  for (auto& reply : replies) {
    EXPECT_THROW(reply.get(), std::future_error) << "a dropped request has no reply";
  }
  CaptureReply later = request_capture(worker, "later");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "Glint could not connect to the text field. Try reopening Glint.");
  EXPECT_EQ(used.desk.a11y.call_count(), 0u) << "no dropped request reached the desktop";
}

}  // namespace
}  // namespace tallowby::glint
