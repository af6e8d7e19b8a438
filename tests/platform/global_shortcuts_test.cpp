// Hotkey grabs on the real X server: keys typed with xdotool reach the handler, with the lock
// keys on too, a key held by another client is refused, and unregistering frees the key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/in_memory_app_host.h"
#include "platform/linux/linux_global_shortcuts.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

using tallowby::platform::Hotkey;
using tallowby::platform::HotkeyState;
using tallowby::platform::InMemoryAppHost;
using tallowby::platform::linux_os::LinuxGlobalShortcuts;

namespace {

constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr unsigned kKeycodeX = 53;  // the KeyX position (evdev 45 + 8)

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// Xvfb resets when its last client leaves, and refuses connections while it does.
Display* open_display_when_ready() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// A second client on the display, to hold or probe a grab. While it is connected the server
// cannot reset under the test.
class OtherClient {
 public:
  OtherClient() : display_(open_display_when_ready()) {}
  bool ok() const { return display_ != nullptr; }

  // Answers whether this client could grab Alt+X itself (so nobody else holds it).
  bool try_grab_alt_x() {
    failed_ = false;
    auto previous = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(display_.get(), kKeycodeX, Mod1Mask, DefaultRootWindow(display_.get()), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_.get(), False);
    XSetErrorHandler(previous);
    return !failed_;
  }
  void release_alt_x() {
    XUngrabKey(display_.get(), kKeycodeX, Mod1Mask, DefaultRootWindow(display_.get()));
    XSync(display_.get(), False);
  }

 private:
  static int on_error(Display*, XErrorEvent*) {
    failed_ = true;
    return 0;
  }
  static inline bool failed_ = false;
  std::unique_ptr<Display, DisplayCloser> display_;
};

struct Seen {
  Hotkey hotkey;
  HotkeyState state;
};

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/headless-session";
    ASSERT_TRUE(other_.ok());
    shortcuts_.set_handler([this](const Hotkey& hotkey, HotkeyState state) { seen_.push_back({hotkey, state}); });
  }
  void TearDown() override { (void)shortcuts_.unregister_all(); }

  void type(const char* keys) {
    std::string command = std::string("xdotool ") + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  bool wait_for_events(std::size_t count) {
    return host_.drain_until([&] { return seen_.size() >= count; }, kHangGuard);
  }

  OtherClient other_;
  InMemoryAppHost host_;
  LinuxGlobalShortcuts shortcuts_{host_};
  std::vector<Seen> seen_;
};

TEST_F(GlobalShortcutsTest, TypedHotkeyIsPressedAndReleasedOnTheMainLoop) {
  const Hotkey ctrl_alt_space{.ctrl = true, .alt = true, .code = "Space"};
  ASSERT_TRUE(shortcuts_.register_hotkey(ctrl_alt_space).ok());
  type("key ctrl+alt+space");
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(seen_[0].hotkey, ctrl_alt_space);
  EXPECT_EQ(seen_[0].state, HotkeyState::pressed);
  EXPECT_EQ(seen_[1].state, HotkeyState::released);
}

TEST_F(GlobalShortcutsTest, CapsLockAndNumLockDoNotHideTheHotkey) {
  const Hotkey alt_c{.alt = true, .code = "KeyC"};
  ASSERT_TRUE(shortcuts_.register_hotkey(alt_c).ok());
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    seen_.clear();
    type((std::string("key ") + lock).c_str());  // lock on
    type("key alt+c");
    type((std::string("key ") + lock).c_str());  // lock off again
    ASSERT_TRUE(wait_for_events(2));
    EXPECT_EQ(seen_[0].hotkey, alt_c);
    EXPECT_EQ(seen_[0].state, HotkeyState::pressed);
    EXPECT_EQ(seen_[1].state, HotkeyState::released);
  }
}

TEST_F(GlobalShortcutsTest, KeyHeldByAnotherClientIsRefusedAndUnregisterFreesOurs) {
  OtherClient& other = other_;
  const Hotkey alt_x{.alt = true, .code = "KeyX"};

  ASSERT_TRUE(other.try_grab_alt_x());
  auto refused = shortcuts_.register_hotkey(alt_x);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("BadAccess"), std::string::npos) << refused.error();
  other.release_alt_x();

  ASSERT_TRUE(shortcuts_.register_hotkey(alt_x).ok());
  EXPECT_FALSE(other.try_grab_alt_x());
  ASSERT_TRUE(shortcuts_.unregister_all().ok());
  EXPECT_TRUE(other.try_grab_alt_x());
  other.release_alt_x();
}

}  // namespace
