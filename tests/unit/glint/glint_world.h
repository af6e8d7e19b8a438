// Desktops for the Glint worker tests: fake accessibility trees and window facts with a plain
// editor in a page or an Outlook reply, and a sink that keeps the diagnostics recorded.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "glint/uia_session.h"
#include "support/diagnostics.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_system.h"
#include "platform/fake/fake_windows.h"
#include "platform/linux/openssl_digests.h"
#include "support/text.h"

namespace tallowby::glint::testing {

using platform::ControlType;
using platform::fake::FakeAccessibility;
using platform::fake::FakeNode;

// Keeps every record; installed for the life of one test.
class RecordingSink : public support::DiagnosticSink {
 public:
  void record(const support::DiagnosticRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  void span(std::string_view, std::uint64_t) override {}

  // The value of the last record of `event`, or null when there was none.
  support::Json last(std::string_view event) const {
    std::lock_guard lock(mutex_);
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
      if (it->event == event) return it->value;
    }
    return nullptr;
  }

  // Every record of `event`, in the order they came.
  std::vector<support::DiagnosticRecord> records_of(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<support::DiagnosticRecord> found;
    for (const support::DiagnosticRecord& record : records_) {
      if (record.event == event) found.push_back(record);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<support::DiagnosticRecord> records_;
};

class SinkScope {
 public:
  SinkScope() : sink_(std::make_shared<RecordingSink>()), label_("") { support::set_diagnostic_sink(sink_); }
  ~SinkScope() { support::set_diagnostic_sink(nullptr); }
  RecordingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<RecordingSink> sink_;
  support::DiagnosticLabelScope label_;
};

inline constexpr platform::WindowHandle kAppWindow = 7;
inline constexpr platform::WindowHandle kOutlookWindow = 20;
inline constexpr std::uint32_t kOutlookProcess = 5151;

struct World {
  FakeAccessibility a11y;
  platform::fake::FakeWindows windows;
  platform::fake::FakeSystem system;
  // Real digests, as the fake platform's: a target token is compared as the worker computes it.
  platform::linux_os::OpenSslDigests digests;
  UiaSession session{a11y, windows, system, digests};

  World() {
    windows.add_window({.handle = kAppWindow, .title = "Plans - Notes", .process_id = platform::fake::kFakeAppProcessId, .thread_id = {}, .visible = true});
    windows.set_process_image_name(platform::fake::kFakeAppProcessId, "notes.exe");
    windows.add_window({.handle = kOutlookWindow, .title = "Inbox - Outlook", .process_id = kOutlookProcess, .thread_id = {}, .visible = true});
    windows.set_process_image_name(kOutlookProcess, "OLK.exe");
    windows.set_foreground(kAppWindow);
  }
};

// A writable Edit that has the keyboard focus.
inline platform::fake::FakeElementProperties writable_edit(std::uint32_t process_id = platform::fake::kFakeAppProcessId) {
  return {.process_id = process_id,
          .control_type = ControlType::edit,
          .name = "Body",
          .class_name = "NotesEdit",
          .keyboard_focusable = true,
          .keyboard_focus = true,
          .bounds = {10, 40, 410, 240},
          .read_only = false};
}

// Gives the node `text` with the caret at its end.
inline void type_into(const FakeNode& node, std::string_view text) {
  node.set_text(text);
  node.set_caret(support::scalar_count(text));
}

// An editor in a page: window > document > {label above, the editor}.
struct PageWorld : World {
  FakeNode window = a11y.root().add_child({.control_type = ControlType::pane, .name = "Notes"});
  FakeNode page = window.add_child({.control_type = ControlType::document, .bounds = {0, 0, 800, 600}});
  FakeNode label = page.add_child({.control_type = ControlType::text, .name = "Subject: Plans", .bounds = {10, 10, 300, 30}});
  FakeNode editor = page.add_child(writable_edit());

  explicit PageWorld(std::string_view text = "Hello there") {
    type_into(editor, text);
    a11y.set_focus(editor);
  }
};

// An Outlook reply in the reading pane: the pane holds the message header and the reply editor,
// whose children are the reply, the reply header and the quoted original (part of it scrolled
// out of the pane).
struct OutlookWorld : World {
  FakeNode window = a11y.root().add_child({.process_id = kOutlookProcess, .control_type = ControlType::pane});
  FakeNode pane = window.add_child({.process_id = kOutlookProcess,
                                    .control_type = ControlType::group,
                                    .automation_id = "ConversationReadingPaneContainer",
                                    .bounds = {0, 0, 1000, 800}});
  FakeNode from = pane.add_child(
      {.process_id = kOutlookProcess, .control_type = ControlType::text, .name = "From: Ana", .bounds = {10, 10, 500, 30}});
  FakeNode editor = pane.add_child(writable_edit(kOutlookProcess));
  FakeNode reply = editor.add_child({.process_id = kOutlookProcess,
                                     .control_type = ControlType::text,
                                     .name = "Hi Ana, Tuesday works.",
                                     .bounds = {10, 110, 500, 130}});
  FakeNode header = editor.add_child({.process_id = kOutlookProcess,
                                      .control_type = ControlType::group,
                                      .automation_id = "divRplyFwdMsg",
                                      .bounds = {10, 140, 900, 200}});
  FakeNode header_text = header.add_child({.process_id = kOutlookProcess,
                                           .control_type = ControlType::text,
                                           .name = "From: Ana Sent: Monday",
                                           .bounds = {10, 140, 900, 160}});
  FakeNode question = editor.add_child({.process_id = kOutlookProcess,
                                        .control_type = ControlType::text,
                                        .name = "  Can we meet Tuesday?  ",
                                        .bounds = {10, 210, 900, 230}});
  FakeNode signature_block = editor.add_child({.process_id = kOutlookProcess, .control_type = ControlType::group});
  FakeNode signature = signature_block.add_child({.process_id = kOutlookProcess,
                                                  .control_type = ControlType::text,
                                                  .name = "Best, Ana",
                                                  .bounds = {10, 240, 900, 260}});
  FakeNode scrolled_away = signature_block.add_child({.process_id = kOutlookProcess,
                                                      .control_type = ControlType::text,
                                                      .name = "Earlier thread",
                                                      .bounds = {10, 900, 900, 920}});

  // The editor's text: the reply, then one character where the header sits.
  static constexpr std::string_view kReplyText = "Hi Ana, Tuesday works.\n";
  static constexpr std::size_t kHeaderOffset = 23;

  OutlookWorld() {
    editor.set_text(std::string(kReplyText) + "\xEF\xBF\xBC quoted");
    editor.set_child_range(header, {kHeaderOffset, kHeaderOffset + 1});
    editor.set_caret(8);  // after "Hi Ana, "
    a11y.set_focus(editor);
    windows.set_foreground(kOutlookWindow);
  }
};

}  // namespace tallowby::glint::testing
