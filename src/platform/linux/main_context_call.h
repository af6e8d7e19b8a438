// Work that must run on the thread dispatching GLib's default main context. libatspi keeps one
// connection per peer that the toolkit's own accessibility bridge shares and that context
// dispatches; a blocking call made from another thread races that dispatch for its reply (and
// times out) and runs the bridge's handlers off the toolkit's thread.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "support/c_callback_guard.h"

namespace tallowby::platform::linux_os {

// Runs `work` on the default main context's thread and waits for it: at once when the caller is
// that thread or no thread runs the context, else from the context (or, once the context stops
// being run while the work waits, on the caller while it holds the context). An exception from
// `work` reaches the caller, on its own thread.
void call_on_main_context(const std::function<void()>& work);

template <class Work>
std::invoke_result_t<Work&> on_main_context(Work&& work) {
  std::optional<std::invoke_result_t<Work&>> result;
  call_on_main_context([&] { result.emplace(work()); });
  return std::move(*result);
}

// The GLib callback pair of one queued `Fn`: runs it once, and frees it whether it ran or not.
// GLib calls `run`: an exception escaping `Fn` is reported there, never let through.
template <class Fn>
struct QueuedCall {
  static gboolean run(gpointer data) {
    support::guard_c_callback("work queued on the main loop", [data] { (*static_cast<Fn*>(data))(); });
    return G_SOURCE_REMOVE;
  }
  static void release(gpointer data) { std::unique_ptr<Fn> owned(static_cast<Fn*>(data)); }
};

// Runs `fn` later on the default main context's thread, without waiting for it: never at once,
// even on that thread, so that a caller in the middle of a signal sees its effect only after.
template <class Fn>
void post_to_main_context(Fn fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &QueuedCall<Fn>::run, std::make_unique<Fn>(std::move(fn)).release(),
                  &QueuedCall<Fn>::release);
}

// Drops a reference on the default main context's thread, without waiting for it.
void unref_on_main_context(gpointer object);

struct MainContextUnref {
  void operator()(gpointer object) const { unref_on_main_context(object); }
};

}  // namespace tallowby::platform::linux_os
