// Large replies to the page, held until the page fetches each one from the bundle's scheme.
// A reply handed back as a script value stays in the host's script engine until that engine next
// collects, and a large one puts that off for thousands of later replies: the idle program grew
// with each of them. Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tallowby::platform::linux_os {

class HeldReplies {
 public:
  // A reply this long is held for fetching instead of answered as a script value.
  static constexpr std::size_t kHeldBytes = std::size_t{64} << 10;
  // A page that goes away takes its window's replies with it (drop_window); should any still be
  // left unfetched, the oldest are dropped past this many.
  static constexpr std::size_t kMaxHeld = 64;

  // Holds `text` under `name` for the page of `window`.
  void hold(std::string name, std::string window, std::string text);
  // The text held under `name` for `window`, taken: a second fetch finds nothing.
  std::optional<std::string> take(std::string_view window, std::string_view name);
  // The window's page is gone (closed or loading anew), and with it whatever it had yet to fetch.
  void drop_window(std::string_view window);

 private:
  struct Held {
    std::string name;
    std::string window;
    std::string text;
  };
  std::deque<Held> held_;
};

}  // namespace tallowby::platform::linux_os
