// The insertion steps. The clipboard is never changed before its backup is complete, and the
// sequence number is the one guard against other writers.
#include "glint/insertion.h"

#include "glint/caret.h"
#include "glint/context_surface.h"
#include "glint/outlook_context.h"
#include "glint/uia_call.h"
#include "support/diagnostics.h"
#include "support/text.h"

namespace tallowby::glint {

using support::fail;

namespace {

constexpr const char* kNoTarget = "Glint no longer has a target field.";
constexpr const char* kTokenExpired = "Glint target expired. Click the field and generate again.";
constexpr const char* kFocusLost = "Click the original field before inserting.";
constexpr const char* kFieldChanged = "The focused field changed. Click the original field before inserting.";
constexpr const char* kPrefixChanged =
    "The writing position or text changed. Close Glint and generate a new candidate before inserting.";
constexpr const char* kOutlookTargetChanged = "The Outlook target changed.";
constexpr const char* kContextChanged = "The visible context changed. Generate a fresh candidate before inserting.";
constexpr const char* kNoCandidate = "Glint has no candidate to insert.";
constexpr const char* kBackupFailed = "Glint could not safely preserve the current clipboard. Nothing was inserted.";
constexpr const char* kClipboardChanged = "The clipboard changed before insertion. Nothing was inserted.";
constexpr const char* kCandidateNotWritten = "Glint could not prepare the candidate for insertion.";
constexpr const char* kPasteBlocked = "The X server blocked insertion into this app. Try a non-elevated text field.";
constexpr const char* kPasteNotTaken = "Glint could not insert the text. Try reopening Glint.";

// A backup past the clipboard layer's bounds is refused before the clipboard is touched, whatever
// the layer that took it.
bool within_backup_bounds(const platform::ClipboardBackup& backup) {
  if (backup.formats.size() > platform::kBackupMaxFormats) return false;
  std::size_t total = 0;
  for (const auto& format : backup.formats) {
    if (format.bytes.size() > platform::kBackupMaxBytes - total) return false;
    total += format.bytes.size();
  }
  return true;
}

// The text before the caret, read the way the capture read it for this target.
support::Result<std::string> read_prefix(UiaSession& session, const CapturedTarget& target,
                                         const platform::Element& editor, const platform::TextRange& caret) {
  if (target.foreground.is_outlook) return read_outlook_prefix_boundary(session, editor, caret);
  return read_text_before_caret(session.automation, caret);
}

support::Result<std::string> read_context(UiaSession& session, const CapturedTarget& target,
                                          const platform::ElementRef& editor, const platform::TextRange& caret,
                                          const std::string& prefix) {
  if (!target.foreground.is_outlook) return resolve_context_surface(session, editor, prefix);
  if (!is_same_outlook_target(target.foreground, read_foreground_facts(session.windows))) {
    return fail(kOutlookTargetChanged);
  }
  auto source = read_outlook_source_email(session, *editor, caret);
  if (!source) return fail(std::move(source).error());
  return compose_outlook_context(*source, prefix);
}

// Whether the target read the candidate within the bound: the clipboard's read count moved past
// `reads_before`. Without a count to look at, the fixed settle wait stands for the read.
bool wait_for_paste_read(UiaSession& session, InsertServices& services, std::optional<std::uint64_t> reads_before) {
  if (!reads_before) return true;
  support::TimingSpan span(session.clock, "paste_read_wait");
  for (std::chrono::milliseconds waited{0};; waited += kPasteReadPoll) {
    const std::optional<std::uint64_t> reads = services.clipboard.own_content_reads();
    if (!reads) return true;
    if (*reads > *reads_before) return true;
    if (waited >= kPasteReadBound) return false;
    services.wait(kPasteReadPoll);
  }
}

}  // namespace

std::string_view restore_status_text(RestoreStatus status) {
  switch (status) {
    case RestoreStatus::restored:
      return "restored";
    case RestoreStatus::failed_ole_set:
      return "failed_ole_set";
    case RestoreStatus::failed_ole_flush:
      return "failed_ole_flush";
    case RestoreStatus::skipped_newer_clipboard:
      return "skipped_newer_clipboard";
  }
  return "failed_ole_set";
}

support::Status<> revalidate_target(UiaSession& session, const std::optional<CapturedTarget>& target,
                                    std::string_view token) {
  support::TimingSpan span(session.clock, "uia_target_revalidation");
  if (!target) return fail(kNoTarget);
  if (token != target->target_token) return fail(kTokenExpired);
  // A field whose application has closed (or that left its interface) cannot come back: answered
  // at once, without searching the desktop for a focus that cannot be it.
  if (auto alive = check_uia_call("CurrentHasKeyboardFocus", target->element->has_keyboard_focus());
      !alive && is_element_unavailable(alive.error())) {
    return fail(kFocusLost);
  }

  support::TimingSpan resolution(session.clock, "uia_focused_target_resolution");
  auto focused = check_uia_call("GetFocusedElement", session.automation.focused_element());
  if (!focused) return fail(kFocusLost);
  auto editor = resolve_focused_editor(session, *focused);
  if (!editor) return fail(std::move(editor).error());
  resolution.end();

  auto same = check_uia_call("CompareElements", session.automation.compare_elements(**editor, *target->element));
  if (!same || !*same) return fail(kFieldChanged);

  support::TimingSpan caret_prefix(session.clock, "uia_caret_prefix");
  auto caret = check_caret_and_selection(**editor);
  if (!caret) return fail(std::move(caret).error());
  auto prefix = read_prefix(session, *target, **editor, **caret);
  if (!prefix) return fail(std::move(prefix).error());
  if (text_digest(session.digests, *prefix) != target->prefix_digest) return fail(kPrefixChanged);
  caret_prefix.end();

  support::TimingSpan visible(session.clock, "uia_visible_context_revalidation");
  auto context = read_context(session, *target, *editor, **caret, *prefix);
  if (!context) return fail(std::move(context).error());
  if (text_digest(session.digests, *context) != target->context_digest) return fail(kContextChanged);
  return support::ok();
}

RestoreStatus restore_clipboard(UiaSession& session, InsertServices& services, const platform::ClipboardBackup& backup,
                                std::uint32_t written_sequence) {
  support::TimingSpan total(session.clock, "clipboard_restore_total");
  const std::uint32_t now = services.clipboard.sequence_number();
  if (now == 0 || now != written_sequence) {
    // The user copied something newer: keep it.
    services.marker.clear_own_clipboard_write();
    return RestoreStatus::skipped_newer_clipboard;
  }
  services.marker.arm_own_clipboard_write();
  support::TimingSpan set(session.clock, "restore_ole_set");
  const bool restored = services.clipboard.restore(backup).ok();
  set.end();
  if (!restored) {
    services.marker.mark_own_clipboard_write(written_sequence);
    return RestoreStatus::failed_ole_set;
  }
  support::TimingSpan flush(session.clock, "restore_ole_flush");
  const bool flushed = services.clipboard.flush().ok();
  flush.end();
  // The restored content is the program's own write too, so clip capture leaves it alone, also
  // when it could not be made to outlive the program: it is back on the clipboard all the same.
  services.marker.mark_own_clipboard_write(services.clipboard.sequence_number());
  return flushed ? RestoreStatus::restored : RestoreStatus::failed_ole_flush;
}

InsertOutcome insert_via_clipboard(UiaSession& session, InsertServices& services,
                                   const std::optional<CapturedTarget>& target, std::string_view token,
                                   std::string_view candidate) {
  if (auto valid = revalidate_target(session, target, token); !valid) return fail(std::move(valid).error());
  if (support::trim_white_space(candidate).empty()) return fail(kNoCandidate);

  { support::TimingSpan open(session.clock, "clipboard_open"); }
  support::TimingSpan backup_span(session.clock, "clipboard_backup");
  const std::uint32_t sequence_before = services.clipboard.sequence_number();
  auto backup = services.clipboard.backup();
  if (!backup || !within_backup_bounds(*backup)) return fail(kBackupFailed);
  backup_span.end();

  if (auto valid = revalidate_target(session, target, token); !valid) return fail(std::move(valid).error());
  const std::uint32_t sequence_now = services.clipboard.sequence_number();
  if (sequence_now == 0 || sequence_now != sequence_before) return fail(kClipboardChanged);

  support::TimingSpan write_span(session.clock, "clipboard_candidate_write_and_suppression");
  services.marker.arm_own_clipboard_write();
  if (!services.clipboard.write_text(candidate)) {
    services.marker.clear_own_clipboard_write();
    return fail(kCandidateNotWritten);
  }
  const std::uint32_t written_sequence = services.clipboard.sequence_number();
  services.marker.mark_own_clipboard_write(written_sequence);
  write_span.end();

  // Counted from just before the keys, so a read by anyone before the paste does not count.
  const std::optional<std::uint64_t> reads_before = services.clipboard.own_content_reads();
  support::TimingSpan paste_span(session.clock, "paste_send_input");
  const std::uint32_t events = services.input.send_ctrl_v();
  paste_span.end();
  if (events != platform::Input::kPasteKeyEvents) {
    // The target refused the keys; the user's clipboard still goes back.
    (void)restore_clipboard(session, services, *backup, written_sequence);
    return fail(kPasteBlocked);
  }
  if (!wait_for_paste_read(session, services, reads_before)) {
    // Nothing read the candidate in time: saying it was inserted would be false. The user's
    // clipboard goes back all the same, and the candidate stays offered for another try.
    (void)restore_clipboard(session, services, *backup, written_sequence);
    return fail(kPasteNotTaken);
  }
  {
    support::TimingSpan settle(session.clock, "paste_settle_wait");
    services.wait(kPasteSettleWait);
  }
  return restore_clipboard(session, services, *backup, written_sequence);
}

}  // namespace tallowby::glint
