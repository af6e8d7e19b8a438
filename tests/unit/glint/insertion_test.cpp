// The insertion steps on fake desktops: the clipboard is backed up within its bounds, left alone
// when it changed before the write or the target changed, put back after a paste (also a blocked
// one) unless the user copied something newer, and an Outlook target is checked again after the
// backup.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glint/capture.h"
#include "glint/insertion.h"
#include "glint_world.h"
#include "library/clips/clipboard_marker.h"
#include "support/diagnostics.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_shared_memory.h"

namespace tallowby::glint::testing {
namespace {

using platform::ClipboardFormatData;
using platform::kBackupMaxBytes;
using platform::kBackupMaxFormats;

// Runs insert_via_clipboard against fake page-editor and Outlook desktops with a fake clipboard,
// fake input and fake shared memory. Rig captures the target once at construction, seeds the
// clipboard with the user's copy, records what each paste saw, and runs a test hook during each
// wait. The table test scripts one disturbance per row before inserting. It then checks the
// outcome text, the clipboard afterwards, the pastes, and whether the marker treats the leftover
// clipboard as the program's own. The span test installs a diagnostic sink and checks that only
// the two wait spans carry time, at exact fake-clock amounts, and that the spans end in order.
constexpr std::string_view kUserCopy = "user copy";
constexpr std::string_view kCandidate = "See you on Tuesday.";

// Each failure sentence is compared whole against the outcome's error, so any change in wording
// must be made here as well.
constexpr std::string_view kBackupFailed = "Glint could not safely preserve the current clipboard. Nothing was inserted.";
constexpr std::string_view kClipboardChanged = "The clipboard changed before insertion. Nothing was inserted.";
constexpr std::string_view kPasteBlocked = "The X server blocked insertion into this app. Try a non-elevated text field.";
constexpr std::string_view kPasteNotTaken = "Glint could not insert the text. Try reopening Glint.";
constexpr std::string_view kNoCandidate = "Glint has no candidate to insert.";
constexpr std::string_view kNotWritten = "Glint could not prepare the candidate for insertion.";
constexpr std::string_view kPrefixChanged =
    "The writing position or text changed. Close Glint and generate a new candidate before inserting.";
constexpr std::string_view kOutlookChanged = "The Outlook target changed.";
constexpr std::string_view kContextChanged = "The visible context changed. Generate a fresh candidate before inserting.";

// `count` formats of the given sizes after the user's text, named apart.
std::vector<ClipboardFormatData> extra_formats(std::size_t count, std::size_t bytes_each, std::size_t last_bytes) {
  std::vector<ClipboardFormatData> formats;
  for (std::size_t i = 0; i < count; ++i) {
    // Only the last format gets last_bytes. With count 1 that is the only format, so
    // extra_formats(1, 0, n) makes a single format of n bytes. Each name carries its index, so no
    // two collide.
    formats.push_back({"application/x-part-" + std::to_string(i), std::string(i + 1 == count ? last_bytes : bytes_each, 'p')});
  }
  return formats;
}

// One desktop (a page editor or an Outlook reply) captured once, with a clipboard holding the
// user's copy, a paste that records what it pasted, and a settle wait that runs a test's hook.
struct Rig {
  // Only one of page and reply is built. world and editor point into whichever one exists, so
  // these owners must outlive those pointers.
  std::unique_ptr<PageWorld> page;
  std::unique_ptr<OutlookWorld> reply;
  World* world = nullptr;
  FakeNode* editor = nullptr;
  FakeNode* quoted = nullptr;  // Outlook only: part of the visible source
  platform::fake::FakeClipboard clipboard;
  platform::fake::FakeInput input;
  platform::fake::FakeSharedMemory memory;
  // Built over the same memory and clipboard as the insertion, so it can judge whether the
  // clipboard's current content is the program's own change.
  std::unique_ptr<library::ClipboardMarker> marker;
  // Empty if the capture failed; each row asserts it before inserting.
  std::optional<CapturedTarget> target;
  std::string token;
  std::vector<std::optional<std::string>> pasted;  // the clipboard's text at each paste
  // Runs inside every wait insert performs, after the fake clock has advanced.
  std::function<void()> during_wait;

  explicit Rig(bool outlook) {
    if (outlook) {
      reply = std::make_unique<OutlookWorld>();
      editor = &reply->editor;
      quoted = &reply->question;
      world = reply.get();
    } else {
      page = std::make_unique<PageWorld>();
      editor = &page->editor;
      world = page.get();
    }
    marker = std::make_unique<library::ClipboardMarker>(memory, clipboard, world->system, "test-section", "test-lock");
    clipboard.set_text(std::string(kUserCopy));
    // Default paste hook: records the clipboard text at the moment of the paste, which should be
    // the candidate.
    input.set_on_paste([this] { pasted.push_back(clipboard.text()); });
    // Captured once here, so any later edit to the editor or the windows counts as a change since
    // capture.
    auto captured = capture_target_context(world->session);
    EXPECT_TRUE(captured.ok()) << captured.error();
    if (captured) {
      token = captured->context.target_token;
      target = std::move(captured->target);
    }
  }

  // The clipboard counts its readers and the target reads the candidate only after `waits`
  // looks at the clipboard's count (0: inside the paste itself; none: never).
  void paste_read_after(std::optional<int> waits) {
    clipboard.count_own_content_reads(true);
    auto read = [this] { pasted.push_back(clipboard.read_as_other_program()); };
    // nullopt == 0 is false, so nullopt falls through to the checks below instead of being treated
    // as an immediate read.
    if (waits == 0) {
      input.set_on_paste(read);
      return;
    }
    input.set_on_paste(nullptr);
    // With nullopt there is neither a paste hook nor a wait hook, so no reader ever takes the
    // candidate.
    if (!waits) return;
    during_wait = [this, read, left = *waits]() mutable {
      // Fires on the waits-th wait only: left goes to 0 once, then negative, so the read never
      // repeats.
      if (--left == 0) read();
    };
  }

  InsertOutcome insert(std::string_view candidate) {
    // Insertion sleeps through this callback. It advances the fake clock by the requested
    // milliseconds instead of blocking, then runs the hook, which keeps every timing exact and
    // repeatable.
    InsertServices services{clipboard, input, *marker, [this](std::chrono::milliseconds wait) {
                              world->system.advance_ms(static_cast<std::uint64_t>(wait.count()));
                              if (during_wait) during_wait();
                            }};
    return insert_via_clipboard(world->session, services, target, token, candidate);
  }
};

TEST(Insertion, ClipboardAndTargetRules) {
  struct Row {
    const char* name;
    bool outlook;
    std::function<void(Rig&)> script;  // before the insertion
    std::string candidate;
    std::string outcome;                       // the restore status, or the failure sentence
    std::optional<std::string> clipboard_after;  // the clipboard's text once it returns
    bool pasted;                                 // the candidate went in with one paste
    bool own_after;                              // the clip capture takes what is left as the program's own
  };
  const std::string candidate(kCandidate);
  const std::string user(kUserCopy);
  // Rows that stop before writing leave the user's copy in place untouched. A blocked or untaken
  // paste fails yet still puts the user's copy back. failed_ole_flush is still a success whose
  // text came back.
  const Row rows[] = {
      {"pasted and put back", false, nullptr, candidate, "restored", user, true, true},
      {"a newer copy during the settle wait is kept", false,
       [](Rig& rig) { rig.during_wait = [&rig] { rig.clipboard.set_text("newer copy"); }; }, candidate,
       "skipped_newer_clipboard", "newer copy", true, false},
      {"one format past the bound", false,
       [](Rig& rig) { rig.clipboard.set_extra_formats(extra_formats(kBackupMaxFormats, 1, 1)); }, candidate,
       std::string(kBackupFailed), user, false, false},
      {"one byte past the bound", false,
       [](Rig& rig) { rig.clipboard.set_extra_formats(extra_formats(1, 0, kBackupMaxBytes - kUserCopy.size() + 1)); },
       candidate, std::string(kBackupFailed), user, false, false},
      {"exactly at both bounds", false,
       [](Rig& rig) {
         // The user's text is one format, so max-1 extras reach the format bound. The first
         // extras-1 formats share what the 9-byte text leaves, and the last format takes the
         // remainder. With a 1000-byte bound and 4 formats: 3 extras, each (1000-9)/3 = 330, last
         // 991-660 = 331, total exactly 1000.
         const std::size_t extras = kBackupMaxFormats - 1;
         const std::size_t each = (kBackupMaxBytes - kUserCopy.size()) / extras;
         rig.clipboard.set_extra_formats(
             extra_formats(extras, each, kBackupMaxBytes - kUserCopy.size() - each * (extras - 1)));
       },
       candidate, "restored", user, true, true},
      {"a clipboard that cannot be backed up", false, [](Rig& rig) { rig.clipboard.fail_reads("only as a stream"); },
       candidate, std::string(kBackupFailed), user, false, false},
      {"a copy between the backup and the write", false,
       [](Rig& rig) { rig.clipboard.after_next_backup([&rig] { rig.clipboard.set_text("copied meanwhile"); }); },
       candidate, std::string(kClipboardChanged), "copied meanwhile", false, false},
      {"a blocked paste still puts the clipboard back", false, [](Rig& rig) { rig.input.set_accepted_events(3); },
       candidate, std::string(kPasteBlocked), user, false, true},
      {"a target that reads the paste at once", false, [](Rig& rig) { rig.paste_read_after(0); }, candidate, "restored",
       user, true, true},
      {"a paste taken 600 ms late is waited for", false, [](Rig& rig) { rig.paste_read_after(30); }, candidate,
       "restored", user, true, true},
      {"a paste nobody takes is a failure, and the clipboard goes back", false,
       [](Rig& rig) { rig.paste_read_after(std::nullopt); }, candidate, std::string(kPasteNotTaken), user, false, true},
      {"put back but not made to outlive the program", false, [](Rig& rig) { rig.clipboard.fail_flush("no keeper"); },
       candidate, "failed_ole_flush", user, true, true},
      {"a blank candidate", false, nullptr, " \n\t", std::string(kNoCandidate), user, false, false},
      {"the candidate cannot be written", false, [](Rig& rig) { rig.clipboard.fail_writes("held by another"); },
       candidate, std::string(kNotWritten), user, false, false},
      {"text typed before the caret since the capture", false, [](Rig& rig) { type_into(*rig.editor, "Hello there!"); },
       candidate, std::string(kPrefixChanged), user, false, false},
      {"Outlook reply pasted and put back", true, nullptr, candidate, "restored", user, true, true},
      {"Outlook no longer in front", true, [](Rig& rig) { rig.world->windows.set_foreground(kAppWindow); }, candidate,
       std::string(kOutlookChanged), user, false, false},
      {"Outlook left the front during the backup", true,
       [](Rig& rig) { rig.clipboard.after_next_backup([&rig] { rig.world->windows.set_foreground(kAppWindow); }); },
       candidate, std::string(kOutlookChanged), user, false, false},
      {"the quoted message changed during the backup", true,
       [](Rig& rig) {
         // The quoted message belongs to the context captured at construction, so changing it
         // after the backup makes the post-backup recheck see a different context.
         rig.clipboard.after_next_backup([&rig] { rig.quoted->update([](auto& p) { p.name = "Can we meet Friday?"; }); });
       },
       candidate, std::string(kContextChanged), user, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(row.outlook);
    ASSERT_TRUE(rig.target.has_value());
    // The script runs inside this lambda, so extras_before is the format list as the row left it:
    // the baseline that a restore must bring back.
    const std::vector<ClipboardFormatData> extras_before = [&] {
      if (row.script) row.script(rig);
      return rig.clipboard.extra_formats();
    }();
    // Counted after the script, so only writes made by insert are compared.
    const int writes_before = rig.clipboard.write_count();

    const InsertOutcome outcome = rig.insert(row.candidate);
    // A success is compared by its restore status text and a failure by its sentence, both against
    // the same column.
    EXPECT_EQ(outcome ? std::string(restore_status_text(*outcome)) : outcome.error(), row.outcome);
    EXPECT_EQ(rig.clipboard.text(), row.clipboard_after);
    if (row.outcome == "restored") {
      EXPECT_EQ(rig.clipboard.extra_formats().size(), extras_before.size()) << "every format comes back";
    }
    if (row.pasted) {
      EXPECT_EQ(rig.pasted, std::vector<std::optional<std::string>>{row.candidate});
    } else {
      EXPECT_TRUE(rig.pasted.empty());
    }
    // These outcomes all stop before the candidate is written, so the write count must not move.
    // Paste failures are left out because the candidate was already written by then.
    if (row.outcome == kBackupFailed || row.outcome == kClipboardChanged || row.outcome == kNoCandidate ||
        row.outcome == kPrefixChanged || row.outcome == kOutlookChanged || row.outcome == kContextChanged) {
      EXPECT_EQ(rig.clipboard.write_count(), writes_before) << "the clipboard is never touched before the backup is safe";
    }
    // own_after is true in exactly the rows where the insertion wrote the candidate and then put
    // the clipboard back. A kept newer copy or an untouched clipboard is not the program's own.
    EXPECT_EQ(rig.marker->is_own_clipboard_change(), row.own_after);
  }
}

// What a reader of the timings relies on: the time an insertion spends waiting shows under the
// step that waited, the wait for the target's read under its own span and the settle wait under
// its own, and no other step claims any of it; the restore's parts end within the restore.
TEST(Insertion, EachSpanTimesItsOwnStep) {
  // Keeps every ended span in order under a lock; plain records are dropped.
  struct Spans : support::DiagnosticSink {
    void record(const support::DiagnosticRecord&) override {}
    void span(std::string_view name, std::uint64_t elapsed_ns) override {
      std::lock_guard lock(mutex);
      ended.emplace_back(name, elapsed_ns);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint64_t>> ended;  // in the order they ended
  };
  // The target reads on the third wait call, so the read wait spans three polls: 3 ×
  // kPasteReadPoll, for example 60 ms with a 20 ms poll.
  constexpr int kPollsBeforeRead = 3;
  Rig rig(false);
  rig.paste_read_after(kPollsBeforeRead);
  auto sink = std::make_shared<Spans>();
  // Installed only around insert and cleared right after, so spans from code that runs later never
  // reach this sink.
  support::set_diagnostic_sink(sink);
  const InsertOutcome outcome = rig.insert(kCandidate);
  support::set_diagnostic_sink(nullptr);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_EQ(rig.pasted.size(), 1u) << "the target read the candidate once";

  auto ns = [](std::chrono::milliseconds d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  };
  const std::uint64_t read_wait = ns(kPasteReadPoll) * kPollsBeforeRead;
  const std::uint64_t settle_wait = ns(kPasteSettleWait);
  // Returns the index of the first span with this name. A missing span fails the test and returns
  // size(), which also makes the ordering checks fail.
  auto position = [&](std::string_view name) {
    for (std::size_t i = 0; i < sink->ended.size(); ++i) {
      if (sink->ended[i].first == name) return i;
    }
    ADD_FAILURE() << "no span " << name;
    return sink->ended.size();
  };
  std::uint64_t waited_elsewhere = 0;
  // The fake clock moves only inside the wait callback, so any time outside the two wait spans
  // means another span enclosed a wait.
  for (const auto& [name, elapsed] : sink->ended) {
    if (name == "paste_read_wait") {
      EXPECT_EQ(elapsed, read_wait);
    } else if (name == "paste_settle_wait") {
      EXPECT_EQ(elapsed, settle_wait);
    } else {
      waited_elsewhere += elapsed;
    }
  }
  EXPECT_EQ(waited_elsewhere, 0u) << "a step that did not wait claims waiting time";
  // The paste is sent, read and settled before the restore's set and flush. Both of these end
  // before the restore total closes.
  EXPECT_LT(position("paste_send_input"), position("paste_read_wait"));
  EXPECT_LT(position("paste_read_wait"), position("paste_settle_wait"));
  EXPECT_LT(position("paste_settle_wait"), position("restore_ole_set"));
  EXPECT_LT(position("restore_ole_set"), position("restore_ole_flush"));
  EXPECT_LT(position("restore_ole_flush"), position("clipboard_restore_total"));
}

}  // namespace
}  // namespace tallowby::glint::testing
