// Work that must run on the thread dispatching GLib's default main context. libatspi keeps one
// connection per peer that the toolkit's own accessibility bridge shares and that context
// dispatches; a blocking call made from another thread races that dispatch for its reply (and
// times out) and runs the bridge's handlers off the toolkit's thread.
#pragma once

#include <glib-object.h>

#include <functional>
#include <optional>
#include <type_traits>

namespace tallowby::platform::linux_os {

// Runs `work` on the default main context's thread and waits for it: at once when the caller is
// that thread or no thread runs the context, else from the context (or, once the context stops
// being run while the work waits, on the caller while it holds the context).
void call_on_main_context(const std::function<void()>& work);

template <class Work>
std::invoke_result_t<Work&> on_main_context(Work&& work) {
  std::optional<std::invoke_result_t<Work&>> result;
  call_on_main_context([&] { result.emplace(work()); });
  return std::move(*result);
}

// Drops a reference on the default main context's thread, without waiting for it.
void unref_on_main_context(gpointer object);

struct MainContextUnref {
  void operator()(gpointer object) const { unref_on_main_context(object); }
};

}  // namespace tallowby::platform::linux_os
