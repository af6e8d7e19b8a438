#include "library/store/library_update.h"

#include <memory>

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

void LibraryUpdate::run(const platform::System& system) {
  auto db = init_db(system);
  {
    std::lock_guard lock(mutex_);
    updating_ = false;
  }
  updated_.notify_all();
  // A kill between a screenshot's file and its row leaves a file no clip names; captures and
  // deletions sweep too, but a library only read would keep it for ever.
  if (db) sweep_orphan_clip_images(system, *db);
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

}  // namespace tallowby::library
