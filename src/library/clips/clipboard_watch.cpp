// The change-notice capture thread.
#include "library/clips/clipboard_watch.h"

#include "support/json.h"

namespace tallowby::library {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for a change lasts before the thread looks at its lease and its stop again.
constexpr std::chrono::milliseconds kChangeWait{250};

}  // namespace

ClipboardWatch::ClipboardWatch(std::shared_ptr<ClipboardSnapshots> snapshots, platform::Clipboard& clipboard,
                               Notify notify)
    : snapshots_(std::move(snapshots)), clipboard_(clipboard), notify_(std::move(notify)) {
  // Taken here, not when the thread gets going: a copy made meanwhile is a change to tell of.
  const std::uint32_t seen = clipboard_.sequence_number();
  thread_ = std::jthread([this, seen](std::stop_token stop) { run(std::move(stop), seen); });
}

ClipboardWatch::~ClipboardWatch() {
  thread_.request_stop();
  renewed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ClipboardWatch::renew() {
  {
    std::lock_guard lock(mutex_);
    lease_until_ = Clock::now() + kWatchLease;
  }
  renewed_.notify_all();
}

bool ClipboardWatch::leased() {
  std::lock_guard lock(mutex_);
  return Clock::now() < lease_until_;
}

void ClipboardWatch::run(std::stop_token stop, std::uint32_t seen) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      renewed_.wait(lock, stop, [&] { return Clock::now() < lease_until_; });
    }
    if (stop.stop_requested()) break;
    auto changed = clipboard_.wait_for_change(seen, kChangeWait);
    if (!changed) continue;
    // Settle: the copy is the one the clipboard keeps for kChangeSettle.
    std::uint32_t latest = *changed;
    const auto first = Clock::now();
    while (!stop.stop_requested() && Clock::now() - first < kChangeSettleMax) {
      auto more = clipboard_.wait_for_change(latest, kChangeSettle);
      if (!more) break;
      latest = *more;
    }
    seen = latest;
    if (stop.stop_requested() || !leased()) continue;
    auto snapshot = snapshots_->current();
    if (!snapshot) continue;
    if (snapshot->sequence != 0) seen = snapshot->sequence;
    notify_(*snapshot);
  }
}

ClipboardWatch& clipboard_watch(support::ManagedStates& states, platform::Platform& platform) {
  (void)clipboard_snapshots(states, platform);
  return states.get_or_manage<ClipboardWatch>([&] {
    platform::AppHost& host = platform.app;
    return std::make_shared<ClipboardWatch>(
        states.get_shared<ClipboardSnapshots>(), platform.clipboard, [&host](const ClipboardSnapshot& snapshot) {
          if (auto notice = snapshot_notice(snapshot)) {
            host.emit_to(platform::kMainWindow, kClipboardChangedEvent, support::dump_compact(*notice));
          }
        });
  });
}

}  // namespace tallowby::library
