#include "platform/linux/linux_global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro would hide support::Status
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/linux/x_display.h"

namespace tallowby::platform::linux_os {

namespace {

// Physical key positions as X keycodes: the evdev scan code plus 8, the numbering every current
// X server uses, so the grab follows the key's place and not the layout's letter.
std::optional<unsigned> keycode_for(const std::string& code) {
  constexpr unsigned kEvdevOffset = 8;
  if (code == "KeyC") return 46 + kEvdevOffset;
  if (code == "KeyX") return 45 + kEvdevOffset;
  if (code == "Space") return 57 + kEvdevOffset;
  return std::nullopt;
}

unsigned modifier_mask(const Hotkey& hotkey) {
  unsigned mask = 0;
  if (hotkey.ctrl) mask |= ControlMask;
  if (hotkey.alt) mask |= Mod1Mask;
  if (hotkey.shift) mask |= ShiftMask;
  return mask;
}

// A grab only matches the exact modifier state, so Caps Lock and Num Lock (Mod2) would hide the
// hotkey; each combination of the two gets a grab of its own.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kHotkeyModifiers = ControlMask | Mod1Mask | ShiftMask;

struct Grab {
  Hotkey hotkey;
  unsigned keycode = 0;
  unsigned modifiers = 0;
  bool held = false;
};

}  // namespace

// Owns the X connection; every X call on it runs on the worker's thread.
class LinuxGlobalShortcuts::Worker {
 public:
  using EventSink = std::function<void(const Hotkey&, HotkeyState)>;

  static support::Result<std::unique_ptr<Worker>> start(EventSink sink) {
    DisplayPtr display = open_own_display();
    if (!display) return support::fail("Cannot open the X display.");
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return support::fail("Cannot create the hotkey wake-up descriptor.");
    return std::make_unique<Worker>(std::move(display), wake, std::move(sink));
  }

  Worker(DisplayPtr display, int wake, EventSink sink)
      : display_(std::move(display)), wake_(wake), sink_(std::move(sink)) {
    // Held keys repeat as presses only, without the release X would otherwise put before each.
    XkbSetDetectableAutoRepeat(display_.get(), True, nullptr);
    thread_ = std::thread([this] { loop(); });
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  ~Worker() {
    post_request(nullptr);  // an empty request stops the loop
    thread_.join();
  }

  support::Status<> run(std::function<support::Status<>(Worker&)> request) {
    std::promise<support::Status<>> answer;
    auto future = answer.get_future();
    post_request([this, &request, &answer] { answer.set_value(request(*this)); });
    return future.get();
  }

  support::Status<> grab(const Hotkey& hotkey) {
    auto keycode = keycode_for(hotkey.code);
    if (!keycode) return support::fail("Unknown key " + hotkey.code + ".");
    const unsigned modifiers = modifier_mask(hotkey);
    const Window root = DefaultRootWindow(display_.get());
    ErrorTrap trap(display_.get());
    for (unsigned lock : kLockVariants) {
      XGrabKey(display_.get(), static_cast<int>(*keycode), modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    if (auto error = trap.error_text()) {
      // Another client may hold some of the variants; release the ones this call took.
      for (unsigned lock : kLockVariants) XUngrabKey(display_.get(), static_cast<int>(*keycode), modifiers | lock, root);
      XSync(display_.get(), False);
      return support::fail(*error);
    }
    grabs_.push_back({hotkey, *keycode, modifiers});
    return support::ok();
  }

  support::Status<> ungrab_all() {
    const Window root = DefaultRootWindow(display_.get());
    ErrorTrap trap(display_.get());
    for (const Grab& grab : grabs_) {
      for (unsigned lock : kLockVariants) XUngrabKey(display_.get(), static_cast<int>(grab.keycode), grab.modifiers | lock, root);
    }
    grabs_.clear();
    if (auto error = trap.error_text()) return support::fail(*error);
    return support::ok();
  }

 private:
  void post_request(std::function<void()> request) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void loop() {
    for (;;) {
      while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey);
      }
      std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display_.get()), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
        if (!run_requests()) return;
      }
    }
  }

  // Answers false when asked to stop.
  bool run_requests() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(requests_);
    }
    for (auto& request : batch) {
      if (!request) return false;
      request();
    }
    return true;
  }

  void on_key(const XKeyEvent& key) {
    const unsigned modifiers = key.state & kHotkeyModifiers;
    for (Grab& grab : grabs_) {
      if (grab.keycode != key.keycode || grab.modifiers != modifiers) continue;
      const bool pressed = key.type == KeyPress;
      if (pressed == grab.held) return;  // a repeat while held
      grab.held = pressed;
      if (!pressed) report_typed(grab.hotkey);
      return;
    }
    // The release of a hotkey often comes after its modifiers are already up.
    if (key.type == KeyRelease) {
      for (Grab& grab : grabs_) {
        if (grab.keycode == key.keycode && grab.held) {
          grab.held = false;
          report_typed(grab.hotkey);
          return;
        }
      }
    }
  }

  // While the key is down our grab holds the keyboard, and the focused window counts itself
  // inactive until the grab ends; so the press is reported only once the key is up, or what it
  // starts (a capture of the focused field) would find no focused window.
  void report_typed(const Hotkey& hotkey) {
    sink_(hotkey, HotkeyState::pressed);
    sink_(hotkey, HotkeyState::released);
  }

  DisplayPtr display_;
  UniqueFd wake_;
  EventSink sink_;
  std::mutex mutex_;
  std::deque<std::function<void()>> requests_;
  std::vector<Grab> grabs_;  // touched on the worker thread only
  std::thread thread_;
};

LinuxGlobalShortcuts::LinuxGlobalShortcuts(AppHost& host) : host_(host), handler_(std::make_shared<Handler>()) {
  // Idempotent; it must come before the connection is shared between threads.
  XInitThreads();
}

LinuxGlobalShortcuts::~LinuxGlobalShortcuts() = default;

void LinuxGlobalShortcuts::set_handler(Handler handler) {
  std::lock_guard lock(handler_mutex_);
  handler_ = std::make_shared<Handler>(std::move(handler));
}

support::Status<> LinuxGlobalShortcuts::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  if (!worker_) {
    auto started = Worker::start([this](const Hotkey& key, HotkeyState state) {
      std::shared_ptr<Handler> handler;
      {
        std::lock_guard handler_lock(handler_mutex_);
        handler = handler_;
      }
      host_.post_to_main([handler, key, state] {
        if (*handler) (*handler)(key, state);
      });
    });
    if (!started) return support::fail(started.error());
    worker_ = std::move(*started);
  }
  return worker_->run([&hotkey](Worker& worker) { return worker.grab(hotkey); });
}

support::Status<> LinuxGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  if (!worker_) return support::ok();  // nothing was ever registered
  return worker_->run([](Worker& worker) { return worker.ungrab_all(); });
}

}  // namespace tallowby::platform::linux_os
