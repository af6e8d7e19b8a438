#include "startup.h"

#include <cstdio>
#include <memory>

#include "ai_access/connection.h"
#include "glint/attempt.h"
#include "glint/controller.h"
#include "glint/insertion.h"
#include "glint/position_writer.h"
#include "glint/uia_worker.h"
#include "library/clips/clipboard_marker.h"
#include "library/clips/text_clips.h"
#include "library/related/clip_features.h"
#include "library/store/first_page_hold.h"
#include "library/store/library_update.h"

namespace tallowby {

namespace {

// The controller's steps that other modules carry out.
// Both look the assist's states up when they run, after every state is registered.
glint::GlintSteps glint_steps(AppContext& app) {
  glint::GlintSteps steps;
  steps.run_attempt = [&app](glint::AttemptId id) {
    return glint::run_glint_attempt(app.assist(), id, glint::attempt_work_after_library_update(app.states));
  };
  steps.request_insert = [&app](const glint::InsertTake& take, std::uint64_t queued_at_ns) -> glint::InsertStepResult {
    auto outcome =
        glint::request_insert(app.states.get<glint::UiaWorker>(), take.target_token, take.candidate, queued_at_ns);
    if (!outcome) return support::fail(outcome.error());
    return std::optional<std::string>(std::string(glint::restore_status_text(*outcome)));
  };
  return steps;
}

}  // namespace

void keep_process_memory_private(AppContext& app) {
  if (!app.platform.system.keep_memory_private()) {
    std::fputs("Could not keep Tallowby's memory out of core files\n", stderr);
  }
}

StartMode claim_single_program(AppContext& app) {
  platform::AppHost& host = app.platform.app;
  const auto claim = app.platform.single_instance.claim([&host] { (void)host.show_window(platform::kMainWindow); });
  if (!claim) {
    std::fprintf(stderr, "Could not check for a running Tallowby: %s\n", claim.error().c_str());
    return StartMode::run;
  }
  if (*claim == platform::InstanceClaim::held) return StartMode::run;
  std::fputs("Tallowby is already running: brought its window forward\n", stdout);
  std::fflush(stdout);
  return StartMode::already_running;
}

support::Result<support::Unit> register_managed_states(AppContext& app, UiaWorkerStart start) {
  // Order: AiAccessState, GlintController, the popup's position saves, then the UiaWorker handle.
  app.states.manage(std::make_shared<ai_access::AiAccessState>());
  app.states.manage(std::make_shared<glint::GlintController>(glint_steps(app)));
  app.states.manage(std::make_shared<glint::GlintPositionSaves>(app.platform.system));
  auto services = glint::uia_worker_services(app.platform, [&app]() -> library::ClipboardMarker& {
    return library::clipboard_marker(app.states, app.platform);
  });
  if (start == UiaWorkerStart::on_first_request) {
    app.states.manage(
        std::make_shared<glint::UiaWorker>(glint::start_uia_worker_on_first_request(std::move(services))));
    return support::ok();
  }
  auto worker = glint::start_uia_worker(std::move(services));
  if (!worker) return support::fail(std::move(worker).error());
  app.states.manage(std::make_shared<glint::UiaWorker>(std::move(*worker)));
  return support::ok();
}

void start_library_work(AppContext& app) {
  library::start_library_update(app.states, app.platform.system, app.runtime);
  library::hold_until_first_page(app.states);
  // Started only after the update too, so that no job of the blocking pool waits for it there.
  library::after_first_page(app.states, [&app] {
    library::after_library_update(app.states, [&app] {
      library::request_orphan_image_sweep(app.states, app.platform.system, app.runtime);
      library::request_clip_feature_fill(app.states, app.platform.system, app.runtime);
      library::request_deleted_text_purge(app.states, app.platform.system, app.runtime);
    });
  });
}

void stop_worker_threads(AppContext& app) {
  if (app.states.has<glint::UiaWorker>()) app.states.get<glint::UiaWorker>().stop();
}

}  // namespace tallowby
