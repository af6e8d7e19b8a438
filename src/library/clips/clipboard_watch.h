// Capture on the clipboard's own change notice: while the page's auto capture keeps asking, a
// thread of its own waits for each new copy, lets a burst of changes settle, takes the copy's
// snapshot and tells the page (the "tallowby:clipboard-changed" host event). The page's timer
// poll stays the fallback where no notice comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "library/clips/clipboard_snapshots.h"
#include "platform/platform.h"
#include "support/managed_states.h"

namespace tallowby::library {

inline constexpr std::string_view kClipboardChangedEvent = "tallowby:clipboard-changed";

// A copy is read once the clipboard has kept it this long; an owner that never stops changing
// is read at most once per kChangeSettleMax. Copies at a human pace (0.3 s apart) are each read.
inline constexpr std::chrono::milliseconds kChangeSettle{50};
inline constexpr std::chrono::milliseconds kChangeSettleMax{1000};
// The watch runs this long after the page last asked (its timer poll asks every 2 s while auto
// capture is on): with capture off, copies are not read.
inline constexpr std::chrono::milliseconds kWatchLease{6000};

class ClipboardWatch {
 public:
  using Notify = std::function<void(const ClipboardSnapshot&)>;

  // Keeps `snapshots` alive while the thread runs.
  ClipboardWatch(std::shared_ptr<ClipboardSnapshots> snapshots, platform::Clipboard& clipboard, Notify notify);
  // Stops the thread and waits for it.
  ~ClipboardWatch();
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  // Keeps the watch running for kWatchLease from now.
  void renew();

 private:
  void run(std::stop_token stop, std::uint32_t seen);
  bool leased();

  std::shared_ptr<ClipboardSnapshots> snapshots_;
  platform::Clipboard& clipboard_;
  Notify notify_;
  std::mutex mutex_;
  std::condition_variable_any renewed_;
  std::chrono::steady_clock::time_point lease_until_{};
  std::jthread thread_;
};

// The program's one watch, telling the main window; started on first use.
ClipboardWatch& clipboard_watch(support::ManagedStates& states, platform::Platform& platform);

}  // namespace tallowby::library
