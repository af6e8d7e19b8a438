// A core with a Glint controller whose insertion step is a test double that answers what the
// test scripted. The attempt records its id and runs the task it was given, if any.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "glint/assist.h"
#include "glint/controller.h"
#include "glint/position_writer.h"
#include "glint/uia_worker.h"
#include "unit/test_app.h"

namespace tallowby::glint {

// Reaches the controller's lock the way a failing operation would.
struct GlintControllerTestAccess {
  static void poison(GlintController& controller) {
    try {
      (void)GlintController::with_state(controller, [](GlintState&) -> bool { throw std::runtime_error("midway"); });
    } catch (const std::runtime_error&) {
    }
  }
  static GlintState state(GlintController& controller) {
    return GlintController::with_state(controller, [](GlintState& s) { return s; }).value();
  }
};

namespace testing {

using tallowby::testing::TempDir;

// A capture as the attempt stores it: the target's token and, when known, its application.
inline library::CapturedContext capture_of(std::string token, std::optional<std::string> app = std::nullopt) {
  library::CapturedContext capture;
  capture.target_token = std::move(token);
  capture.target_app = std::move(app);
  return capture;
}

class GlintApp {
 public:
  explicit GlintApp(AttemptTask attempt = {});
  ~GlintApp();

  // Runs the main-thread work posted so far.
  void settle();
  void press();
  // Routes one command as the host would and waits for its reply.
  CommandReply invoke(const std::string& name, const support::Json& args = support::Json::object(),
                      const std::string& window = "main");

  Assist assist() { return {app.platform, runtime, app.service, controller, positions, worker}; }

  GlintPhase phase() const { return controller.snapshot_glint_state().phase; }
  // The payloads sent to the popup page so far.
  std::vector<support::Json> glint_states() const;
  platform::FakeWindow popup() const { return platform.app.window(platform::kGlintWindow); }

  // Moves the controller to `phase` through its own transitions, as a user and an attempt would;
  // the close confirmation is entered from `inserted`.
  void drive_to(GlintPhase phase);
  AttemptId current_attempt() const;

  // The insertion double answers this, or throws when `insert_throws` is set.
  void script_insert(InsertStepResult outcome);
  std::vector<InsertTake> insert_calls() const;
  std::atomic<bool> insert_throws{false};

  platform::fake::FakePlatform platform;
  support::ManagedStates states;  // outlives the runtime's threads
  // The assist's other states, outside `states`: a test may give the worker it needs.
  GlintPositionSaves positions{platform.system};
  UiaWorker worker;
  support::Runtime runtime{2, 2};
  AppContext app;
  std::vector<AttemptId> started_attempts;
  GlintController& controller;

 private:
  GlintController& make_controller(AttemptTask attempt);

  TempDir appdata_;
  mutable std::mutex insert_mutex_;
  std::optional<InsertStepResult> insert_outcome_;
  std::vector<InsertTake> insert_calls_;
};

}  // namespace testing
}  // namespace tallowby::glint
