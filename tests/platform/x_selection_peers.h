// Other clients of the CLIPBOARD selection, written straight on Xlib for tests: an owner that
// lists targets and answers only some of them, and a clipboard manager that saves what an
// exiting owner hands it and then serves it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallowby::testing {

// One target a peer offers: its name and its bytes, or nullopt for a target it lists but refuses.
using PeerTarget = std::pair<std::string, std::optional<std::string>>;

class SelectionPeer {
 public:
  ~SelectionPeer();
  SelectionPeer(const SelectionPeer&) = delete;
  SelectionPeer& operator=(const SelectionPeer&) = delete;

  // Takes CLIPBOARD and serves `targets` until it goes.
  static std::unique_ptr<SelectionPeer> owner(std::vector<PeerTarget> targets);
  // Takes CLIPBOARD_MANAGER; on SAVE_TARGETS it reads the listed targets from the owner, answers,
  // and takes CLIPBOARD with what it saved.
  static std::unique_ptr<SelectionPeer> clipboard_manager();

  // The number of SAVE_TARGETS requests it has answered.
  int saves() const { return saves_.load(); }

  struct Connection;

 private:
  SelectionPeer();
  static std::unique_ptr<SelectionPeer> start(std::vector<PeerTarget> targets, bool manager);
  void run();

  std::unique_ptr<Connection> connection_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> saves_{0};
  std::thread thread_;
};

}  // namespace tallowby::testing
