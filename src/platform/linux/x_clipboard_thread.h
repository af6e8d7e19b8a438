// The clipboard thread: one X connection and two unmapped windows of its own (one owns, one
// receives). It follows the owner of CLIPBOARD through XFixes, converts the selection to a target
// for readers (INCR included, bounded in bytes and time, every transfer finished or abandoned so
// the owner is free for the next reader), and while it owns the selection answers other clients'
// requests from the formats it was given (TARGETS, TIMESTAMP, MULTIPLE, every given target; INCR
// for large data). Requests from other threads are queued to it; every one bounds its own waits,
// a write or a look at the owner goes ahead of a read that is waiting on its owner, and no caller
// waits for the thread without bound (a write or the owner about a second).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "support/result.h"

namespace tallowby::platform::linux_os {

// Selection data as an owner hands it: the type it names (an encoding such as UTF8_STRING for a
// TEXT target), the size of its items in bits (8, 16 or 32; 32-bit items packed as 4 bytes in host
// order) and the bytes.
struct SelectionData {
  std::string type;
  int item_bits = 8;
  std::string bytes;
};

// One target offered while the thread owns the selection: an atom name and its bytes, handed
// over as `type` (the target itself when empty) in items of `item_bits`.
struct OfferedTarget {
  std::string target;
  std::string bytes;
  std::string type{};
  int item_bits = 8;
};

// Every read is refused past these: a larger or endless owner answers as an unreadable clipboard.
inline constexpr std::size_t kReadMaxBytes = kBackupMaxBytes;
inline constexpr auto kReadMaxTime = std::chrono::seconds(5);

class XClipboardThread {
 public:
  // nullptr when no display can be opened. The sequence is known (non-zero) once it returns.
  static std::unique_ptr<XClipboardThread> start();
  // Content we own outlives the program: it goes to a running clipboard manager, else to a keeper
  // process that serves it until another client takes the selection.
  ~XClipboardThread();
  XClipboardThread(const XClipboardThread&) = delete;
  XClipboardThread& operator=(const XClipboardThread&) = delete;

  std::uint32_t sequence() const;
  // Waits until the sequence differs from `seen` (another client took the selection, or we did),
  // at most `timeout`: the new sequence, or nullopt.
  std::optional<std::uint32_t> wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout);
  // How many requests of other clients for the data we offer have been answered, ever.
  std::uint64_t served_reads() const;

  // The selection converted to `target`; fails when there is no owner, the owner refuses the
  // target, does not answer in time, or the data would be larger than `limit` bytes.
  support::Result<SelectionData> convert(std::string_view target, std::size_t limit = kReadMaxBytes);
  // The owner's TARGETS as atom names, in its order, each once: at most 256 of them, none longer
  // than 256 bytes (their names asked for in one request); fails as convert does, and for a list
  // of more than 4096 atoms.
  support::Result<std::vector<std::string>> targets();
  // Takes the selection and offers `targets` until another client takes it; with no targets,
  // lets go of a selection that is ours so the clipboard is empty. With `only_from`, takes it
  // only while that window still owns it and still carries `handover_token` in its hand-over
  // property (checked and taken under a server grab), so a newer copy made meanwhile is never
  // overwritten, not even by a new client's window that was given the ended owner's id.
  support::Status<> own(std::vector<OfferedTarget> targets, std::optional<WindowHandle> only_from = std::nullopt,
                        std::string_view handover_token = {});
  std::optional<WindowHandle> owner();
  // True when the selection's owner is a keeper serving what the program owned when it ended.
  bool owner_is_keeper();
  // Serves the selection until another client takes it or it is let go.
  void serve_until_taken();

  struct State;

 private:
  explicit XClipboardThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallowby::platform::linux_os
