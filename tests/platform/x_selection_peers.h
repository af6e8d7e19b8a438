// Other clients of the CLIPBOARD selection, written straight on Xlib for tests: an owner that
// lists targets and answers them, refuses them, never answers or never stops sending, and a
// clipboard manager that saves what an exiting owner hands it and then serves it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallowby::testing {

// How a peer answers a request for one of its targets.
enum class PeerAnswer {
  now,      // its bytes at once (refused when it has none)
  never,    // no answer at all
  endless,  // an INCR transfer whose pieces never end
  held,     // its bytes, once release() is called
};

// One target a peer offers: its name and its bytes, or nullopt for a target it lists but refuses.
struct PeerTarget {
  std::string name;
  std::optional<std::string> bytes;
  PeerAnswer answer = PeerAnswer::now;
  // How often its TARGETS answer lists it (a hostile owner repeats one atom).
  int listed = 1;
};

class SelectionPeer {
 public:
  ~SelectionPeer();
  SelectionPeer(const SelectionPeer&) = delete;
  SelectionPeer& operator=(const SelectionPeer&) = delete;

  // Takes CLIPBOARD and serves `targets` until it goes.
  static std::unique_ptr<SelectionPeer> owner(std::vector<PeerTarget> targets, bool hold_targets = false);
  // Takes CLIPBOARD_MANAGER; on SAVE_TARGETS it reads the listed targets from the owner, answers,
  // and takes CLIPBOARD with what it saved.
  static std::unique_ptr<SelectionPeer> clipboard_manager();

  // Asks the CLIPBOARD owner for `targets` in one MULTIPLE request: each one's bytes, or nullopt
  // for one the owner marked as not converted; nullopt when it refused the request itself.
  static std::optional<std::vector<std::optional<std::string>>> request_multiple(
      const std::vector<std::string>& targets);

  // The number of SAVE_TARGETS requests it has answered.
  int saves() const { return saves_.load(); }
  // Answers the requests for held targets, and from now on at once. With `hold_targets`, the
  // TARGETS request too waits for release().
  void release() { released_.store(true); }

  // The number of INCR pieces it has handed out, and of requests it has left unanswered.
  int pieces() const { return pieces_.load(); }
  int unanswered() const { return unanswered_.load(); }

  struct Connection;

 private:
  SelectionPeer();
  static std::unique_ptr<SelectionPeer> start(std::vector<PeerTarget> targets, bool manager, bool hold_targets = false);
  void run();

  std::unique_ptr<Connection> connection_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> saves_{0};
  std::atomic<int> pieces_{0};
  std::atomic<int> unanswered_{0};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace tallowby::testing
