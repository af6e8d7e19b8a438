#include "library/store/library_update.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "library/screenshots/image_clips.h"
#include "library/store/store.h"

namespace tallowby::library {

LibraryUpdate::LibraryUpdate(const platform::System& system) : job([this, &system] { run(system); }) {}

bool LibraryUpdate::updating() const {
  std::lock_guard lock(mutex_);
  return updating_;
}

void LibraryUpdate::wait_until_updated() const {
  std::unique_lock lock(mutex_);
  updated_.wait(lock, [this] { return !updating_; });
}

void LibraryUpdate::after_update(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (updating_) {
      after_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void LibraryUpdate::run(const platform::System& system) {
  // However a step ends, the update ends: captures and readers wait for it, and a step that threw
  // would leave them waiting for good. The first failure goes on to the job, which reports it.
  std::exception_ptr failed;
  auto step = [&failed](const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  };
  step([&system] { (void)init_db(system); });
  // The work that follows is started before anyone is told the update has ended, so whoever
  // waits for the update finds it started.
  for (;;) {
    std::vector<std::function<void()>> after;
    {
      std::lock_guard lock(mutex_);
      if (after_.empty()) {
        updating_ = false;
        break;
      }
      after.swap(after_);
    }
    for (auto& work : after) step(work);
  }
  updated_.notify_all();
  if (failed) std::rethrow_exception(failed);
}

void start_library_update(support::ManagedStates& states, const platform::System& system, support::Runtime& runtime) {
  auto& update = states.get_or_manage<LibraryUpdate>([&system] { return std::make_shared<LibraryUpdate>(system); });
  {
    std::lock_guard lock(update.mutex_);
    update.updating_ = true;
  }
  update.job.request(runtime);
}

bool library_update_running(support::ManagedStates& states) {
  return states.has<LibraryUpdate>() && states.get<LibraryUpdate>().updating();
}

void wait_for_library_update(support::ManagedStates& states) {
  if (states.has<LibraryUpdate>()) states.get<LibraryUpdate>().wait_until_updated();
}

void after_library_update(support::ManagedStates& states, std::function<void()> work) {
  if (!states.has<LibraryUpdate>()) {
    work();
    return;
  }
  states.get<LibraryUpdate>().after_update(std::move(work));
}

namespace {

struct OrphanImageSweep {
  explicit OrphanImageSweep(std::function<void()> sweep) : job(std::move(sweep)) {}
  support::CoalescedJob job;
};

void sweep_after_update(support::ManagedStates& states, const platform::System& system) {
  wait_for_library_update(states);
  std::error_code ec;
  if (!std::filesystem::exists(library_file_path(system), ec)) return;
  // The update has run: the schema is in place, or the file is one the program leaves alone.
  auto db = open_db(system);
  if (db) sweep_orphan_clip_images(system, *db);
}

}  // namespace

void request_orphan_image_sweep(support::ManagedStates& states, const platform::System& system,
                                support::Runtime& runtime) {
  states
      .get_or_manage<OrphanImageSweep>([&states, &system] {
        return std::make_shared<OrphanImageSweep>([&states, &system] { sweep_after_update(states, system); });
      })
      .job.request(runtime);
}

void wait_for_orphan_image_sweep(support::ManagedStates& states) {
  if (states.has<OrphanImageSweep>()) states.get<OrphanImageSweep>().job.wait_idle();
}

}  // namespace tallowby::library
