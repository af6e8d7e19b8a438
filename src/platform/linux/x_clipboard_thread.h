// The clipboard thread: one X connection and one unmapped window of its own. It follows the
// owner of CLIPBOARD through XFixes, converts the selection to a target for readers (INCR
// included), and while it owns the selection answers other clients' requests from the formats
// it was given (TARGETS, TIMESTAMP, every given target; INCR for large data). Requests from
// other threads are queued to it and waited for with a deadline.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "support/result.h"

namespace tallowby::platform::linux_os {

// One target offered while the thread owns the selection: an atom name and its bytes, handed
// over with the target itself as the property type.
struct OfferedTarget {
  std::string target;
  std::string bytes;
};

class XClipboardThread {
 public:
  // nullptr when no display can be opened. The sequence is known (non-zero) once it returns.
  static std::unique_ptr<XClipboardThread> start();
  // Hands content we own to a running clipboard manager first, so it outlives the program.
  ~XClipboardThread();
  XClipboardThread(const XClipboardThread&) = delete;
  XClipboardThread& operator=(const XClipboardThread&) = delete;

  std::uint32_t sequence() const;

  // The selection converted to `target`; fails when there is no owner, the owner refuses the
  // target, does not answer in time, or the data would be larger than `limit` bytes.
  support::Result<std::string> convert(std::string_view target,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max());
  // The owner's TARGETS as atom names, in its order; fails as convert does.
  support::Result<std::vector<std::string>> targets();
  // Takes the selection and offers `targets` until another client takes it; with no targets,
  // lets go of a selection that is ours so the clipboard is empty.
  support::Status<> own(std::vector<OfferedTarget> targets);
  std::optional<WindowHandle> owner();

  struct State;

 private:
  explicit XClipboardThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallowby::platform::linux_os
