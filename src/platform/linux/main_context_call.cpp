#include "platform/linux/main_context_call.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace tallowby::platform::linux_os {
namespace {

// How often a waiting caller checks whether the context is still run.
constexpr auto kOwnerCheck = std::chrono::milliseconds(100);

// One call, run by whichever side claims it first.
struct Job {
  const std::function<void()>* work = nullptr;
  std::mutex mutex;
  std::condition_variable finished;
  bool claimed = false;
  bool done = false;
  // What the work threw, handed to the waiting caller: the main loop is no place for it, and
  // the caller would otherwise wait for good.
  std::exception_ptr escaped;
};

using JobRef = std::shared_ptr<Job>;

// Released however the work ends.
struct HeldContext {
  GMainContext* context;
  ~HeldContext() { g_main_context_release(context); }
};

void run_claimed(Job& job) {
  std::exception_ptr escaped;
  try {
    (*job.work)();
  } catch (...) {
    escaped = std::current_exception();
  }
  std::lock_guard lock(job.mutex);
  job.escaped = escaped;
  job.done = true;
  job.finished.notify_all();
}

// Runs `fn` from the default context, or at once when the caller may dispatch it.
template <class Fn>
void invoke_on_default_context(Fn fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &QueuedCall<Fn>::run,
                             std::make_unique<Fn>(std::move(fn)).release(), &QueuedCall<Fn>::release);
}

}  // namespace

void call_on_main_context(const std::function<void()>& work) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    const HeldContext held{context};
    work();
    return;
  }
  auto job = std::make_shared<Job>();
  job->work = &work;
  invoke_on_default_context([job] {
    {
      std::lock_guard lock(job->mutex);
      if (job->claimed) return;
      job->claimed = true;
    }
    run_claimed(*job);
  });
  std::unique_lock lock(job->mutex);
  while (!job->finished.wait_for(lock, kOwnerCheck, [&] { return job->done; })) {
    // A loop that ended leaves the job queued for good: the caller runs it, holding the context
    // so that no other thread dispatches it meanwhile.
    if (job->claimed || !g_main_context_acquire(context)) continue;
    job->claimed = true;
    lock.unlock();
    const HeldContext held{context};
    work();
    return;
  }
  if (job->escaped) std::rethrow_exception(job->escaped);
}

void unref_on_main_context(gpointer object) {
  if (object == nullptr) return;
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    g_object_unref(object);
    g_main_context_release(context);
    return;
  }
  invoke_on_default_context([object] { g_object_unref(object); });
}

}  // namespace tallowby::platform::linux_os
