/*
 * Keeps large page replies in a queue, oldest first, so each page fetches each reply by name at
 * most once; take removes what it returns, and drop_window clears a window's unfetched leftovers.
 */
#include "platform/linux/held_replies.h"

#include <algorithm>

namespace tallowby::platform::linux_os {

void HeldReplies::hold(std::string name, std::string window, std::string text) {
  // Evicting before the push keeps the queue at kMaxHeld entries at most; a later take for the
  // evicted reply finds nothing.
  if (held_.size() >= kMaxHeld) held_.pop_front();
  held_.push_back({std::move(name), std::move(window), std::move(text)});
}

std::optional<std::string> HeldReplies::take(std::string_view window, std::string_view name) {
  const auto found =
      std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.name == name && h.window == window; });
  if (found == held_.end()) return std::nullopt;
  std::string text = std::move(found->text);
  held_.erase(found);
  return text;
}

void HeldReplies::drop_window(std::string_view window) {
  std::erase_if(held_, [&](const Held& h) { return h.window == window; });
}

}  // namespace tallowby::platform::linux_os
