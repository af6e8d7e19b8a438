// The attempt run end to end over the fake desktop, a real library and the loopback service:
// each way it ends, what the popup was sent on the way, and results of attempts no longer current.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "ai_access/errors.h"
#include "glint/attempt.h"
#include "library/clips/clipboard_marker.h"
#include "library/store/store.h"
#include "unit/ai_access/service_fixture.h"
#include "unit/glint/glint_fixture.h"
#include "unit/glint/glint_world.h"

namespace tallowby::glint {
namespace {

using support::Json;
using tallowby::testing::FakeService;
using tallowby::testing::kGenerateEndpoint;
using tallowby::testing::ScriptedAnswer;
using testing::GlintApp;
using testing::PageWorld;
using testing::SinkScope;
using P = GlintPhase;

// The same credential is registered with the fake service and kept in the secret store, so
// generation requests are accepted unless a case removes the credential.
constexpr const char* kCredential = "attempt-credential";
constexpr const char* kCandidate = "Thanks, I will send it today.";  // the fake service's answer

// Ends `task`, then counts it and wakes the test's main loop, which has nothing else to wait for
// when a stale attempt stops quietly.
support::Task<void> counted(support::Task<void> task, std::atomic<int>& ended, platform::AppHost& host) {
  // The counter is raised only after the attempt's task finishes. The empty task posted to the
  // main loop makes drain_until check its predicate again.
  co_await std::move(task);
  ++ended;
  host.post_to_main([] {});
}

// The popup controller running real attempts: the accessibility worker reads `desk`, the library
// lives in the app's data folder, and the service holds the stored credential.
class AttemptRig {
 public:
  AttemptRig() {
    // The service is pointed at the loopback service so that generation requests reach it.
    glint.app.service.base_url = service.base_url();
    service.add_credential(kCredential);
    glint.platform.secret_store.set_secret(kCredential);
    // The worker reads the fake desktop's accessibility tree. The marker is resolved from the
    // app's states each time it is asked for, and the no-op wait means captures never actually
    // pause.
    UiaWorkerServices services{
        .set_up = [this]() -> platform::Accessibility* { return &desk.a11y; },
        .windows = desk.windows,
        .clock = desk.system,
        .digests = desk.digests,
        .clipboard = glint.platform.clipboard,
        .input = glint.platform.input,
        .marker = [this]() -> library::ClipboardMarker& {
          return library::clipboard_marker(glint.app.states, glint.app.platform);
        },
        .wait = [](std::chrono::milliseconds) {},
    };
    auto started = start_uia_worker(std::move(services));
    EXPECT_TRUE(started.ok());
    // A failed start is reported by the EXPECT above. The rig then has no worker, and the attempts
    // that follow fail.
    if (started) glint.worker = std::move(*started);
  }

  void store_clips(const std::vector<std::string>& clips) {
    auto db = library::init_db(glint.platform.system);
    ASSERT_TRUE(db) << db.error();
    std::int64_t id = 0;
    for (const std::string& clip : clips) {
      auto insert = db->prepare("INSERT INTO files (id, path, content, mtime, window_title) VALUES (?1, ?2, ?3, ?4, ?5)");
      ASSERT_TRUE(insert);
      const std::string path = "clipboard://" + std::to_string(++id);
      insert->bind(1, id).bind(2, std::string_view(path)).bind(3, std::string_view(clip)).bind(4, std::int64_t{1'699'999'000});
      insert->bind(5, std::optional<std::string>("Plans - Notes"));
      ASSERT_TRUE(insert->run());
    }
  }

  // The two presses that show the popup and start an attempt.
  void start_attempt() {
    glint.press();
    glint.press();
  }
  // Pumps the main loop until `ended` reaches the given count, within 60 seconds, then settles
  // whatever the last state change posted.
  void wait_until_ended(int attempts) {
    ASSERT_TRUE(glint.platform.app.drain_until([&] { return ended >= attempts; }, std::chrono::seconds(60)));
    glint.settle();
  }
  // The phase of every state sent to the popup, in the order sent.
  std::vector<std::string> phases_sent() const {
    std::vector<std::string> phases;
    for (const Json& state : glint.glint_states()) phases.push_back(state["phase"]);
    return phases;
  }
  GlintState state() { return GlintControllerTestAccess::state(glint.controller); }
  std::vector<support::DiagnosticRecord> records_of(std::string_view event) { return diagnostics.sink().records_of(event); }

  // Members are built in declaration order. The desk, service, sink scope, work and counter
  // therefore exist before glint, whose factory uses work and ended.
  PageWorld desk;
  FakeService service;
  SinkScope diagnostics;
  AttemptWork work;  // the program's own steps unless a test replaces one
  std::atomic<int> ended{0};
  GlintApp glint{
      [this](AttemptId id) { return counted(run_glint_attempt(glint.assist(), id, work), ended, glint.platform.app); }};
};

// Builds a related copy with only its content set.
library::GlintRelatedCopy related_copy(std::string content) {
  library::GlintRelatedCopy copy;
  copy.content = std::move(content);
  return copy;
}

// Each case arranges one way to end, then checks the final state, the phases sent, the generate
// requests and the diagnostics recorded.
TEST(GlintAttemptRun, EachWayAnAttemptEnds) {
  const std::vector<std::string> to_candidate = {"armed", "capturing_context", "retrieving_related", "generating",
                                                 "candidate_ready"};
  const std::vector<std::string> to_failure_in_capture = {"armed", "capturing_context", "failure"};
  const std::vector<std::string> to_failure_in_retrieval = {"armed", "capturing_context", "retrieving_related",
                                                            "failure"};
  const std::vector<std::string> to_failure_in_generation = {"armed", "capturing_context", "retrieving_related",
                                                             "generating", "failure"};
  struct Case {
    const char* name;
    std::function<void(AttemptRig&)> arrange;
    P phase;
    std::string shown;  // the candidate, or the failure sentence
    bool target_stored;
    std::optional<std::size_t> related_selected;  // the count recorded, nullopt when none was
    std::size_t generate_requests;
    std::vector<std::string> phases_sent;
  };
  const Case cases[] = {
      {"related copies found", [](AttemptRig& r) { r.store_clips({"Plans for the offsite: book the hall"}); },
       P::candidate_ready, kCandidate, true, 1, 1, to_candidate},
      {"no related copies goes on", [](AttemptRig&) {}, P::candidate_ready, kCandidate, true, 0, 1, to_candidate},
      {"context of white space only",
       [](AttemptRig& r) {
         // With the label offscreen, the editor's white space is all the capture sees, which gives
         // kNoTextFound before any target is stored.
         r.desk.label.update([](auto& p) { p.offscreen = true; });
         // Text that counts as restricted is refused during capture, before a target is stored or
         // anything is generated.
         testing::type_into(r.desk.editor, " \n\t \n");
       },
       P::failure, std::string(kNoTextFound), false, std::nullopt, 0, to_failure_in_capture},
      {"restricted context",
       [](AttemptRig& r) { testing::type_into(r.desk.editor, "My password: hunter2hunter2"); },
       P::failure, std::string(kRestrictedRefused), false, std::nullopt, 0, to_failure_in_capture},
      {"the capture's own refusal is passed on",
       [](AttemptRig& r) { r.desk.editor.update([](auto& p) { p.password = true; }); },
       P::failure, "Click a non-password editable field, then press Alt+C again.", false, std::nullopt, 0,
       to_failure_in_capture},
      {"capture work item failed",
       [](AttemptRig& r) {
         // An exception from the capture step becomes kCaptureWorkFailed instead of its own
         // message.
         r.work.capture = [](UiaWorker, std::string) -> CaptureReply { throw std::runtime_error("pool thread lost"); };
       },
       P::failure, std::string(kCaptureWorkFailed), false, std::nullopt, 0, to_failure_in_capture},
      {"restricted related copy",
       [](AttemptRig& r) {
         // One restricted copy among the two refuses the attempt. The count of 2 is still recorded
         // as selected, and the target stays stored.
         r.work.retrieve = [](const platform::System&, const library::CapturedContext&, std::string) {
           return support::Result<RelatedCopies>(RelatedCopies{related_copy("Hall booking notes"),
                                                               related_copy("Card 4111 1111 1111 1111")});
         };
       },
       P::failure, std::string(kRestrictedRefused), true, 2, 0, to_failure_in_retrieval},
      {"retrieval failure text is passed on",
       [](AttemptRig& r) {
         // A failed retrieval result shows its own text.
         r.work.retrieve = [](const platform::System&, const library::CapturedContext&, std::string) {
           return support::Result<RelatedCopies>(support::fail("database disk image is malformed"));
         };
       },
       P::failure, "database disk image is malformed", true, std::nullopt, 0, to_failure_in_retrieval},
      {"retrieval work item failed",
       [](AttemptRig& r) {
         // An exception from retrieval becomes kRetrievalWorkFailed instead of its own text.
         r.work.retrieve = [](const platform::System&, const library::CapturedContext&,
                              std::string) -> support::Result<RelatedCopies> { throw std::runtime_error("scorer died"); };
       },
       P::failure, std::string(kRetrievalWorkFailed), true, std::nullopt, 0, to_failure_in_retrieval},
      {"the service wants a new connection: only the message is shown",
       [](AttemptRig& r) { r.service.script(kGenerateEndpoint, ScriptedAnswer{401, R"({"code":"authentication_required"})"}); },
       P::failure, ai_access::reconnect_required().message, true, 0, 1, to_failure_in_generation},
      {"the service refuses to generate",
       [](AttemptRig& r) { r.service.script(kGenerateEndpoint, ScriptedAnswer{500, R"({"code":"generation_failed"})"}); },
       P::failure, ai_access::generation_refused().message, true, 0, 1, to_failure_in_generation},
      {"no stored credential", [](AttemptRig& r) { r.glint.platform.secret_store.set_secret(std::nullopt); },
       P::failure, ai_access::reconnect_required().message, true, 0, 0, to_failure_in_generation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so the scripts, the library and the diagnostics do not carry
    // over.
    AttemptRig rig;
    c.arrange(rig);
    rig.start_attempt();
    rig.wait_until_ended(1);

    const GlintState state = rig.state();
    EXPECT_EQ(state.phase, c.phase);
    if (c.phase == P::candidate_ready) {
      EXPECT_EQ(state.candidate, c.shown);
      EXPECT_EQ(state.action_message, std::nullopt);
    } else {
      EXPECT_EQ(state.action_message, c.shown);
      EXPECT_EQ(state.candidate, std::nullopt);
      // Every failure case expects the target token to be cleared, even when the target app was
      // stored.
      EXPECT_EQ(state.target_token, std::nullopt) << "a failure clears the target";
    }
    if (c.target_stored) {
      EXPECT_EQ(state.target_app, "notes.exe");
      if (c.phase == P::candidate_ready) {
        // The stored token is expected to be exactly 64 characters long.
        EXPECT_EQ(state.target_token->size(), 64u);
      }
    } else {
      EXPECT_EQ(state.target_app, std::nullopt);
    }
    EXPECT_EQ(rig.phases_sent(), c.phases_sent);
    // The missing-credential case reaches generating but sends no request, while the 401 and 500
    // cases send exactly one.
    EXPECT_EQ(rig.service.log_of(kGenerateEndpoint).size(), c.generate_requests);

    // capture_start is recorded exactly once with an empty object in every case, including the
    // refusals.
    ASSERT_EQ(rig.records_of("capture_start").size(), 1u);
    EXPECT_EQ(rig.records_of("capture_start")[0].value, Json::object());
    const auto selected = rig.records_of("related_selected");
    if (c.related_selected) {
      ASSERT_EQ(selected.size(), 1u);
      EXPECT_EQ(selected[0].value, (Json{{"count", *c.related_selected}}));
      EXPECT_EQ(selected[0].label, "");
    } else {
      EXPECT_TRUE(selected.empty());
    }
  }
}

// The generate request carries the context the fake desktop shows and the one stored clip as its
// related copy.
TEST(GlintAttemptRun, SendsTheCaptureAndItsRelatedCopiesUnderTheAttemptsLabel) {
  AttemptRig rig;
  rig.store_clips({"Plans for the offsite: book the hall"});
  rig.start_attempt();
  rig.wait_until_ended(1);
  ASSERT_EQ(rig.state().phase, P::candidate_ready);

  const auto requests = rig.service.log_of(kGenerateEndpoint);
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["context"],
            (Json{{"text_above_caret", "Subject: Plans\nHello there"}, {"target_app", "notes.exe"}, {"window_title", "Plans - Notes"}}));
  ASSERT_EQ(body["related_copies"].size(), 1u);
  EXPECT_EQ(body["related_copies"][0]["content"], "Plans for the offsite: book the hall");

  // The retrieval ran under the attempt's label, on a thread that had none of its own.
  const auto filtered = rig.records_of("related_filter");
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].label, "");
  // desktop_payload must have at least one record; at() throws if there is none.
  EXPECT_EQ(rig.records_of("desktop_payload").at(0).label, "");
}

TEST(GlintAttemptRun, ClosingWhileGeneratingDropsTheCandidate) {
  AttemptRig rig;
  std::promise<void> answer;
  // The held answer is not sent until the promise is fulfilled, which keeps the attempt in
  // generation while the popup is closed.
  ScriptedAnswer held{200, Json{{"candidate", "Too late"}}.dump()};
  held.hold = answer.get_future().share();
  rig.service.script(kGenerateEndpoint, held);

  rig.start_attempt();
  // Waiting for the request makes sure the close lands during generation and not before it.
  ASSERT_TRUE(tallowby::testing::wait_for_requests(rig.service, kGenerateEndpoint, 1));
  ASSERT_TRUE(rig.glint.invoke("glint_close"));
  // The count of states sent after the close; the late candidate must not add to it.
  const std::size_t sent = rig.glint.glint_states().size();
  answer.set_value();
  rig.wait_until_ended(1);

  const GlintState state = rig.state();
  EXPECT_EQ(state.phase, P::inactive);
  EXPECT_EQ(state.candidate, std::nullopt);
  EXPECT_EQ(state.action_message, std::nullopt);
  EXPECT_EQ(rig.glint.glint_states().size(), sent) << "no state is sent for a dropped candidate";
  EXPECT_FALSE(rig.glint.popup().visible);
}

TEST(GlintAttemptRun, AnOlderAttemptsLateCaptureChangesNothing) {
  AttemptRig rig;
  std::promise<void> first_captured;
  std::promise<void> release_first;
  std::shared_future<void> released = release_first.get_future().share();
  std::atomic<int> captures{0};
  // The real capture runs every time. Only the first call, for which fetch_add returns 0, blocks,
  // until the test releases it.
  rig.work.capture = [&](UiaWorker worker, std::string label) {
    CaptureReply reply = request_capture(std::move(worker), std::move(label));
    if (captures.fetch_add(1) == 0) {
      first_captured.set_value();
      released.wait();
    }
    return reply;
  };

  rig.start_attempt();
  // The close waits until the first attempt is inside its capture, so that attempt is the one that
  // goes stale.
  first_captured.get_future().wait();
  ASSERT_TRUE(rig.glint.invoke("glint_close"));
  testing::type_into(rig.desk.editor, "Hello again");
  // New text and a second attempt, which completes while the first is still held.
  rig.start_attempt();
  rig.wait_until_ended(1);
  const GlintState newer = rig.state();
  ASSERT_EQ(newer.phase, P::candidate_ready);
  const std::size_t sent = rig.glint.glint_states().size();

  release_first.set_value();
  // The first attempt now ends as the second counted one. The state, the target token, the states
  // sent and the single generate request must all be unchanged. Its capture_start is still
  // recorded, but no related_selected record is made for it.
  rig.wait_until_ended(2);
  const GlintState after = rig.state();
  EXPECT_EQ(after.phase, P::candidate_ready);
  EXPECT_EQ(after.attempt_id, newer.attempt_id);
  EXPECT_EQ(after.target_token, newer.target_token) << "the older capture's target was not stored";
  EXPECT_EQ(after.candidate, kCandidate);
  EXPECT_EQ(rig.glint.glint_states().size(), sent);
  EXPECT_EQ(rig.service.log_of(kGenerateEndpoint).size(), 1u);
  EXPECT_EQ(rig.records_of("capture_start").size(), 2u);
  EXPECT_EQ(rig.records_of("related_selected").size(), 1u);
}

}  // namespace
}  // namespace tallowby::glint
