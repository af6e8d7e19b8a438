// Accessibility and synthesized input for real: a GTK program started by the test is read through
// AT-SPI (focused entry, text, caret, selection, password field, tree walks) and pasted into with
// Ctrl+V through XTest.
#include "platform/linux/atspi_accessibility.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "glint/caret.h"
#include "platform/linux/atspi_states.h"
#include "platform/linux/linux_clipboard.h"
#include "platform/linux/xtest_input.h"
#include "platform/linux_session.h"

// After the test framework, whose names the X headers would otherwise shadow with macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace tallowby::platform {

// Failures read as the core records them.
void PrintTo(const FailureCode& code, std::ostream* out) { *out << failure_code_text(code); }

namespace linux_os {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when something is broken.
constexpr auto kPatience = 60s;
constexpr auto kPollInterval = 50ms;

// The prefix of any text the core reads before a caret.
constexpr std::int32_t kWholePrefix = -12000;

bool have_session() { return std::getenv("DISPLAY") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return condition();
}

// A child process, ended and reaped when the handle goes.
class Child {
 public:
  Child(const char* program, char* const argv[], const posix_spawn_file_actions_t* actions = nullptr) {
    if (posix_spawnp(&pid_, program, actions, nullptr, argv, environ) != 0) pid_ = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::unique_ptr<Child> start_fixture_app(const char* mode = nullptr) {
  char program[] = TALLOWBY_A11Y_FIXTURE;
  std::string mode_argument = mode != nullptr ? mode : "";
  char* argv[] = {program, mode != nullptr ? mode_argument.data() : nullptr, nullptr};
  return std::make_unique<Child>(program, argv);
}

// Serves `text` as the clipboard from xclip, which stays in the foreground until killed.
std::unique_ptr<Child> serve_clipboard(std::string_view text) {
  int input[2];
  if (pipe(input) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  // It reports each request it serves.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xclip";
  char selection_flag[] = "-selection";
  char clipboard[] = "clipboard";
  char quiet[] = "-quiet";
  char* argv[] = {program, selection_flag, clipboard, quiet, nullptr};
  auto child = std::make_unique<Child>(program, argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  const bool written = write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(input[1]);
  return written ? std::move(child) : nullptr;
}

bool clipboard_has_owner() {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return false;
  return XGetSelectionOwner(display.get(), XInternAtom(display.get(), "CLIPBOARD", False)) != None;
}

template <class T>
T value_of(AccessResult<T> result, std::source_location where = std::source_location::current()) {
  if (!result.ok()) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << failure_code_text(result.error());
    throw std::runtime_error("accessibility call failed");
  }
  return std::move(result).value();
}

// The failure of a call, nothing when it succeeded.
template <class T>
std::optional<FailureCode> failure(const AccessResult<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

std::string name_of(const Element& element) {
  auto name = element.name();
  return name ? *name : std::string();
}

// Waits until the fixture's entry has the focus and answers it.
ElementRef wait_for_focused_entry(AtspiAccessibility& a11y, pid_t app) {
  ElementRef entry;
  eventually([&] {
    auto focused = a11y.focused_element();
    if (!focused) return false;
    auto pid = (*focused)->process_id();
    if (!pid || *pid != static_cast<std::uint32_t>(app) || name_of(**focused) != "Note") return false;
    entry = *focused;
    return true;
  });
  return entry;
}

std::string text_of(const Element& element) {
  auto pattern = value_of(element.text_pattern());
  return value_of(value_of(pattern->document_range())->text(1000));
}

std::string text_of_or_empty(const Element& element) {
  auto pattern = element.text_pattern();
  if (!pattern) return {};
  auto range = (*pattern)->document_range();
  if (!range) return {};
  auto text = (*range)->text(1000);
  return text ? *text : std::string();
}

class FixtureAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
    app_ = start_fixture_app();
    ASSERT_GT(app_->pid(), 0);
    entry_ = wait_for_focused_entry(a11y_, app_->pid());
    ASSERT_NE(entry_, nullptr) << "the fixture's entry never had the focus";
  }

  LinuxWindows windows_;
  AtspiAccessibility a11y_{AtspiAccessibility::BusVariable::settle, windows_};
  std::unique_ptr<Child> app_;
  ElementRef entry_;
};

TEST_F(FixtureAppTest, FocusedEntryReportsItsPropertiesAndTheTextBeforeTheCaret) {
  const Element& entry = *entry_;
  EXPECT_EQ(value_of(entry.control_type()), ControlType::edit);
  EXPECT_EQ(value_of(entry.automation_id()), "note-entry");
  EXPECT_FALSE(value_of(entry.class_name()).empty());
  EXPECT_TRUE(value_of(entry.is_enabled()));
  EXPECT_TRUE(value_of(entry.is_keyboard_focusable()));
  EXPECT_TRUE(value_of(entry.has_keyboard_focus()));
  EXPECT_FALSE(value_of(entry.is_password()));
  EXPECT_FALSE(value_of(entry.is_offscreen()));
  const ScreenRect rect = value_of(entry.bounding_rectangle());
  EXPECT_GT(rect.right, rect.left);
  EXPECT_GT(rect.bottom, rect.top);
  EXPECT_FALSE(value_of(value_of(entry.value_pattern())->is_read_only()));
  EXPECT_NE(value_of(entry.process_id()), a11y_.own_process_id());

  // The caret sits after "Hello" with nothing selected.
  auto caret_pattern = value_of(entry.caret_text_pattern());
  const CaretRange caret = value_of(caret_pattern->caret_range());
  EXPECT_TRUE(caret.active);
  EXPECT_EQ(value_of(caret.range->compare_endpoints(TextEndpoint::start, *caret.range, TextEndpoint::end)), 0);
  TextRangeRef prefix = value_of(caret.range->clone());
  EXPECT_EQ(value_of(prefix->move_endpoint_by_characters(TextEndpoint::start, kWholePrefix)), -5);
  EXPECT_EQ(value_of(prefix->text(12000)), "Hello");
  EXPECT_EQ(value_of(prefix->text(2)), "He");
  EXPECT_EQ(value_of(caret.range->text(100)), "") << "the clone moved alone";

  auto text = value_of(caret_pattern->text_pattern());
  auto selection = value_of(text->selection());
  ASSERT_EQ(value_of(selection->length()), 1);
  TextRangeRef selected = value_of(selection->range(0));
  EXPECT_EQ(value_of(selected->compare_endpoints(TextEndpoint::start, *caret.range, TextEndpoint::start)), 0);
  EXPECT_EQ(value_of(selected->compare_endpoints(TextEndpoint::end, *selected, TextEndpoint::start)), 0);
  EXPECT_EQ(text_of(entry), "Hello, Glint");

  // Moving an endpoint past the other drags it along and stops at the end of the text.
  TextRangeRef moved = value_of(selected->clone());
  EXPECT_EQ(value_of(moved->move_endpoint_by_characters(TextEndpoint::start, 100)), 7);
  EXPECT_EQ(value_of(moved->compare_endpoints(TextEndpoint::end, *moved, TextEndpoint::start)), 0);
  ASSERT_TRUE(moved->move_endpoint_by_range(TextEndpoint::start, *prefix, TextEndpoint::start).ok());
  EXPECT_EQ(value_of(moved->text(100)), "Hello, Glint");
  EXPECT_TRUE(value_of(moved->enclosing_element()) != nullptr);
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(moved->enclosing_element()), entry)));
}

TEST_F(FixtureAppTest, WalksSeeThePasswordFieldAndTheSelectionOfTheTextView) {
  auto control = value_of(a11y_.control_view_walker());
  auto raw = value_of(a11y_.raw_view_walker());

  // The control view leaves out the layout box the fields sit in.
  ElementRef box = value_of(raw->parent(*entry_));
  ElementRef window = value_of(control->parent(*entry_));
  EXPECT_FALSE(value_of(a11y_.compare_elements(*box, *window)));
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(raw->parent(*box)), *window)));
  EXPECT_EQ(name_of(*window), "Fixture window");
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(control->first_child(*window)), *entry_)));
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(raw->first_child(*window)), *box)));

  ElementRef story = value_of(control->next_sibling(*entry_));
  ASSERT_NE(story, nullptr);
  ElementRef secret = value_of(control->next_sibling(*story));
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(value_of(control->next_sibling(*secret)), nullptr);
  EXPECT_EQ(value_of(control->next_sibling(*window)), nullptr) << "the window is its application's only one";

  EXPECT_EQ(name_of(*story), "Story");
  EXPECT_EQ(value_of(story->control_type()), ControlType::edit);
  EXPECT_TRUE(value_of(value_of(story->value_pattern())->is_read_only()));
  EXPECT_FALSE(value_of(story->has_keyboard_focus()));
  auto story_text = value_of(story->text_pattern());
  auto selection = value_of(story_text->selection());
  ASSERT_EQ(value_of(selection->length()), 1);
  EXPECT_EQ(value_of(value_of(selection->range(0))->text(100)), "Second");
  EXPECT_EQ(failure(selection->range(1)), kInvalidArgument);

  // A range of one text cannot be compared with a range of another.
  auto entry_range = value_of(value_of(entry_->text_pattern())->document_range());
  auto story_range = value_of(story_text->document_range());
  EXPECT_EQ(failure(entry_range->compare_endpoints(TextEndpoint::start, *story_range, TextEndpoint::start)),
            kInvalidArgument);

  // GTK 3 leaves a widget embedded in a text view out of the view's text, so no range stands
  // for it; an element outside the text is refused as well.
  ElementRef button = value_of(raw->first_child(*story));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(name_of(*button), "Go");
  EXPECT_EQ(failure(story_text->range_from_child(*button)), kInvalidArgument);
  EXPECT_EQ(failure(story_text->range_from_child(*secret)), kInvalidArgument);

  EXPECT_EQ(name_of(*secret), "Secret");
  EXPECT_TRUE(value_of(secret->is_password()));
  EXPECT_EQ(value_of(secret->control_type()), ControlType::edit);

  // Every descendant of the window, in document order: the box first, then the fields.
  auto descendants = value_of(window->find_all_descendants());
  ASSERT_GE(value_of(descendants->length()), 5);
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(descendants->element(0)), *box)));
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(descendants->element(1)), *entry_)));
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(descendants->element(2)), *story)));
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(descendants->element(3)), *button)));
  EXPECT_TRUE(value_of(a11y_.compare_elements(*value_of(descendants->element(4)), *secret)));

  // Climbing ends at the desktop, whose parent is nothing.
  ElementRef top = window;
  for (int climbed = 0; climbed < 8; ++climbed) {
    auto parent = control->parent(*top);
    if (!parent.ok()) {
      EXPECT_EQ(parent.error(), kNoObject);
      break;
    }
    top = *parent;
  }
  EXPECT_FALSE(control->parent(*top).ok());
}

TEST_F(FixtureAppTest, CtrlVPastesTheClipboardAtTheCaret) {
  auto clipboard = serve_clipboard("pasted");
  ASSERT_NE(clipboard, nullptr);
  ASSERT_TRUE(eventually(clipboard_has_owner));

  XTestInput input;
  EXPECT_EQ(input.send_ctrl_v(), Input::kPasteKeyEvents);
  EXPECT_TRUE(eventually([&] { return text_of(*entry_) == "Hellopasted, Glint"; })) << text_of(*entry_);
  clipboard->stop();
}

// Alt still held from the shortcut would make the keystroke Ctrl+Alt+V, which pastes nothing:
// it is let go for the paste and held again afterwards.
TEST_F(FixtureAppTest, CtrlVPastesWhileAltIsHeldAndAltIsHeldAgainAfter) {
  auto clipboard = serve_clipboard("pasted");
  ASSERT_NE(clipboard, nullptr);
  ASSERT_TRUE(eventually(clipboard_has_owner));
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(display);
  const KeyCode alt = XKeysymToKeycode(display.get(), XK_Alt_L);
  auto alt_is_down = [&] {
    char keys[32] = {};
    XQueryKeymap(display.get(), keys);
    return (keys[alt / 8] & (1 << (alt % 8))) != 0;
  };
  XTestFakeKeyEvent(display.get(), alt, True, CurrentTime);
  XSync(display.get(), False);
  ASSERT_TRUE(alt_is_down());

  EXPECT_EQ(XTestInput().send_ctrl_v(), Input::kPasteKeyEvents);
  EXPECT_TRUE(eventually([&] { return text_of(*entry_) == "Hellopasted, Glint"; })) << text_of(*entry_);
  EXPECT_TRUE(alt_is_down());
  XTestFakeKeyEvent(display.get(), alt, False, CurrentTime);
  XSync(display.get(), False);
  clipboard->stop();
}

// As in the program: the main thread runs GLib's default loop, which dispatches libatspi's
// connections, while another thread reads. Every read must have its answer.
TEST_F(FixtureAppTest, ReadsFromAnotherThreadWhileTheMainLoopRunsAllSucceed) {
  constexpr int kReads = 300;
  std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  int failed = 0;
  std::string first_failure;
  std::thread reader([&] {
    for (int read = 0; read < kReads; ++read) {
      auto pattern = entry_->text_pattern();
      auto range = pattern ? (*pattern)->document_range() : AccessResult<TextRangeRef>(support::fail(kNoObject));
      auto text = range ? (*range)->text(100) : AccessResult<std::string>(support::fail(range.error()));
      auto rect = entry_->bounding_rectangle();
      if (failed == 0) {
        if (!text) first_failure = "text: " + failure_code_text(text.error());
        else if (*text != "Hello, Glint") first_failure = "text: " + *text;
        else if (!rect) first_failure = "bounds: " + failure_code_text(rect.error());
      }
      if (!text || *text != "Hello, Glint" || !rect) ++failed;
    }
    g_main_loop_quit(loop.get());
  });
  g_main_loop_run(loop.get());
  reader.join();
  EXPECT_EQ(failed, 0) << "first failure: " << first_failure;
}

TEST_F(FixtureAppTest, ElementsOfAClosedApplicationAreNotAvailable) {
  app_->stop();
  EXPECT_TRUE(eventually([this] { return failure(entry_->name()) == kElementNotAvailable; }));
  EXPECT_EQ(failure(entry_->bounding_rectangle()), kElementNotAvailable);
  EXPECT_EQ(failure(entry_->has_keyboard_focus()), kElementNotAvailable);
}

// A page's elements come from the web process the fixture started, which counts as the fixture's
// own; a link inside a paragraph stands in the paragraph's text as one object character.
TEST(WebPage, FocusReachesThePageAndAParagraphShowsItsLinkAsAnObjectCharacter) {
  if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
  auto app = start_fixture_app("--web");
  ASSERT_GT(app->pid(), 0);
  LinuxWindows windows;
  AtspiAccessibility a11y{AtspiAccessibility::BusVariable::settle, windows};
  ElementRef area;
  eventually([&] {
    auto focused = a11y.focused_element();
    if (!focused || text_of_or_empty(**focused) != "Web text") return false;
    area = *focused;
    return true;
  });
  ASSERT_NE(area, nullptr) << "the page's text area never had the focus";
  EXPECT_EQ(value_of(area->control_type()), ControlType::edit);
  const std::uint32_t web_process = value_of(area->process_id());
  EXPECT_NE(web_process, static_cast<std::uint32_t>(app->pid()));
  EXPECT_TRUE(is_own_program_process(web_process, static_cast<std::uint32_t>(app->pid())));
  EXPECT_FALSE(is_own_program_process(web_process, static_cast<std::uint32_t>(getpid())))
      << "a web process of a program this one started is that program's";

  auto control = value_of(a11y.control_view_walker());
  ElementRef document = value_of(control->parent(*area));
  while (value_of(document->control_type()) != ControlType::document) document = value_of(control->parent(*document));
  auto descendants = value_of(document->find_all_descendants());
  ElementRef paragraph;
  ElementRef link;
  for (std::int32_t i = 0; i < value_of(descendants->length()); ++i) {
    ElementRef element = value_of(descendants->element(i));
    if (name_of(*element) == "Read  now") paragraph = element;
    if (name_of(*element) == "this link") link = element;
  }
  ASSERT_NE(paragraph, nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(value_of(paragraph->control_type()), ControlType::text);
  auto text = value_of(paragraph->text_pattern());
  auto link_range = value_of(text->range_from_child(*link));
  EXPECT_EQ(value_of(link_range->text(10)), "\xEF\xBF\xBC");
  auto before_link = value_of(value_of(text->document_range())->clone());
  ASSERT_TRUE(before_link->move_endpoint_by_range(TextEndpoint::end, *link_range, TextEndpoint::start).ok());
  EXPECT_EQ(value_of(before_link->text(100)), "Read ");
}

// Rich text of two paragraphs in a web view: the text before the caret is read across both.
// (WebKit gives the editable region the paragraphs' text itself, blank line between; engines that
// show each paragraph as an object character are read through their children, as the core's
// tests show on fixture trees.)
TEST(WebPage, TheTextBeforeTheCaretOfRichTextIsReadAcrossItsParagraphs) {
  if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
  auto app = start_fixture_app("--rich");
  ASSERT_GT(app->pid(), 0);
  LinuxWindows windows;
  AtspiAccessibility a11y{AtspiAccessibility::BusVariable::settle, windows};
  ElementRef region;
  eventually([&] {
    auto focused = a11y.focused_element();
    if (!focused || !text_of_or_empty(**focused).starts_with("First paragraph")) return false;
    region = *focused;
    return true;
  });
  ASSERT_NE(region, nullptr) << "the editable region never had the focus";
  EXPECT_EQ(value_of(region->control_type()), ControlType::edit);
  auto caret = glint::check_caret_and_selection(*region);
  ASSERT_TRUE(caret.ok()) << caret.error();
  auto prefix = glint::read_text_before_caret(a11y, **caret);
  ASSERT_TRUE(prefix.ok()) << prefix.error();
  EXPECT_EQ(*prefix, "First paragraph\n\nSecond bold wo");
}

// A container that manages its descendants (a list of many rows, a spreadsheet) shows only a few
// of its items: a walk over the window enters those and goes on past it, to the entry below,
// instead of asking for each of its rows.
TEST(ManagedDescendants, AWalkEntersAFewOfTheItemsAndGoesOnPastThem) {
  if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
  auto app = start_fixture_app("--table");
  ASSERT_GT(app->pid(), 0);
  LinuxWindows windows;
  AtspiAccessibility a11y{AtspiAccessibility::BusVariable::settle, windows};
  ElementRef entry = wait_for_focused_entry(a11y, app->pid());
  ASSERT_NE(entry, nullptr) << "the entry below the rows never had the focus";
  // The box that holds the rows' scrolled window and then the entry.
  ElementRef box = value_of(value_of(a11y.raw_view_walker())->parent(*entry));
  auto all = value_of(box->find_all_descendants());
  const std::int32_t length = value_of(all->length());
  int rows = 0;
  bool entry_found = false;
  for (std::int32_t i = 0; i < length; ++i) {
    ElementRef element = value_of(all->element(i));
    if (name_of(*element).starts_with("Row ")) ++rows;
    if (value_of(a11y.compare_elements(*element, *entry))) entry_found = true;
  }
  EXPECT_GT(rows, 0) << "the rows it shows are entered";
  EXPECT_LT(rows, 600 / 2) << "only a few of the many rows are asked for";
  EXPECT_TRUE(entry_found) << "the walk goes on past the rows";
}

// The clipboard counts the reads of what the program put on it, so a paste is known to have
// taken it: a target paused when the keys arrive reads it only once it runs again.
TEST_F(FixtureAppTest, TheClipboardCountsAPasteThatReadsItLate) {
  LinuxClipboard clipboard;
  ASSERT_TRUE(clipboard.write_text("late").ok());
  const std::optional<std::uint64_t> before = clipboard.own_content_reads();
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(kill(app_->pid(), SIGSTOP), 0);
  EXPECT_EQ(XTestInput().send_ctrl_v(), Input::kPasteKeyEvents);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(clipboard.own_content_reads(), before) << "nothing read it while the target was paused";
  ASSERT_EQ(kill(app_->pid(), SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return clipboard.own_content_reads() > before; }));
  EXPECT_TRUE(eventually([&] { return text_of(*entry_) == "Hellolate, Glint"; })) << text_of(*entry_);
  // Let go of the selection, or a keeper would serve it to the tests after this one.
  EXPECT_TRUE(clipboard.restore(ClipboardBackup{}).ok());
}

// GTK 3 sets ENABLED, SENSITIVE and SHOWING together; GTK 4 sets SENSITIVE alone and never
// SHOWING, which must read as enabled and on screen there and nowhere else.
TEST(AtspiStates, EnabledAndOffscreenReadAcrossToolkits) {
  struct Case {
    const char* what;
    std::vector<AtspiStateType> states;
    bool enabled;
    bool offscreen;
  };
  const std::vector<Case> cases = {
      {"GTK 3 field on screen",
       {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE, ATSPI_STATE_SHOWING},
       true,
       false},
      {"GTK 3 field scrolled away", {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE}, true, true},
      {"GTK 3 disabled field", {ATSPI_STATE_VISIBLE, ATSPI_STATE_SHOWING}, false, false},
      {"GTK 4 field", {ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE, ATSPI_STATE_FOCUSED}, true, false},
      {"GTK 4 hidden field", {ATSPI_STATE_SENSITIVE}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<AtspiStateSet, void (*)(gpointer)> set(atspi_state_set_new(nullptr), g_object_unref);
    for (AtspiStateType state : c.states) atspi_state_set_add(set.get(), state);
    EXPECT_EQ(reads_as_enabled(set.get()), c.enabled);
    EXPECT_EQ(reads_as_offscreen(set.get()), c.offscreen);
  }
}

// Toolkits leave the focused state on more than the field the user types in; the focus search
// takes the one that holds editable text with a caret.
TEST(FocusChoice, TheFocusedElementTheUserTypesInWins) {
  struct Row {
    const char* shape;
    std::vector<FocusedFacts> focused;  // in search order
    std::optional<std::size_t> chosen;
  };
  const FocusedFacts table{.depth = 4};
  const FocusedFacts editing_cell{.depth = 7, .editable_text = true, .has_caret = true};
  const Row rows[] = {
      {"a spreadsheet's focused table before the panel of the cell being edited", {table, editing_cell}, 1},
      {"an editor's filler and tab beside the editor",
       {{.depth = 3}, {.depth = 5, .editable_text = true, .has_caret = true}, {.depth = 6}},
       1},
      {"the viewport inside a multi-line editor",
       {{.depth = 4, .editable_text = true, .has_caret = true}, {.depth = 5}},
       0},
      {"editable text without a caret over a deeper focused part",
       {{.depth = 2, .editable_text = true}, {.depth = 6}},
       0},
      {"of two editors with a caret, the deeper (a field inside a document)",
       {{.depth = 3, .editable_text = true, .has_caret = true}, {.depth = 8, .editable_text = true, .has_caret = true}},
       1},
      {"nothing editable: the deepest", {{.depth = 2}, {.depth = 5}, {.depth = 3}}, 1},
      {"equals: the first met", {{.depth = 2}, {.depth = 2}}, 0},
      {"no focused element", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape);
    EXPECT_EQ(choose_focused(row.focused), row.chosen);
  }
}

// A GTK 4 window (a dialog among them) never reports itself active, so its windows are searched
// without that state; other toolkits' are not.
TEST(FocusChoice, OnlyToolkitsThatNeverReportAnActiveWindowAreSearchedWithoutIt) {
  EXPECT_TRUE(reports_no_active_window("GTK", "4.8.3"));
  EXPECT_FALSE(reports_no_active_window("GTK", "3.24.38"));
  EXPECT_FALSE(reports_no_active_window("Qt", "4.8"));
  EXPECT_FALSE(reports_no_active_window("", ""));
}

// A search that found no focus waits for one only where one can still come: never when the window
// in front belongs to a process without an application on the bus, long for an active window
// whose focus the shortcut's grab hides, briefly otherwise.
TEST(FocusChoice, AFocusIsWaitedForOnlyWhereOneCanCome) {
  using std::chrono::milliseconds;
  struct Row {
    const char* shape;
    bool saw_active_window;
    std::optional<bool> foreground_accessible;
    milliseconds wait;
  };
  const Row rows[] = {
      {"a terminal in front, no window active", false, false, milliseconds(0)},
      {"a window without accessibility in front of an active one", true, false, milliseconds(0)},
      {"an active window hiding its focus during the grab", true, true, milliseconds(2000)},
      {"no active window, the one in front accessible", false, true, milliseconds(300)},
      {"nothing known in front, an active window", true, std::nullopt, milliseconds(2000)},
      {"nothing known in front, no active window", false, std::nullopt, milliseconds(300)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape);
    EXPECT_EQ(focus_wait(row.saw_active_window, row.foreground_accessible), row.wait);
  }
}

// The accessibility bus's address, asked of its launcher on the session bus.
std::string accessibility_bus_address() {
  const std::string reply = tallowby::testing::run_and_read({"dbus-send", "--session", "--print-reply",
                                                             "--dest=org.a11y.Bus", "/org/a11y/bus",
                                                             "org.a11y.Bus.GetAddress"});
  const std::size_t open = reply.find('"');
  const std::size_t close = reply.rfind('"');
  if (open == std::string::npos || close <= open) return {};
  return reply.substr(open + 1, close - open - 1);
}

// Where a desktop's bus launcher leaves the address, and Qt looks for it.
void put_bus_address_on_root_window(const std::string& address) {
  (void)tallowby::testing::run_and_read({"xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", address});
}

// Qt marks the viewport inside a multi-line editor focused as well as the editor; the focused
// element is the editor, whose text the caret is in, not the deeper viewport.
TEST(QtEditor, TheFocusedElementOfAMultiLineEditorIsTheEditableText) {
  if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
  const std::string address = accessibility_bus_address();
  ASSERT_FALSE(address.empty());
  // Qt reports its window active, and so its focus, only once a window manager made it so. Its
  // connection also keeps the server from resetting, and the root window's properties with it.
  const auto window_manager = tallowby::testing::start_window_manager();
  ASSERT_NE(window_manager, nullptr) << "openbox did not start";
  put_bus_address_on_root_window(address);
  LinuxWindows windows;
  AtspiAccessibility a11y{AtspiAccessibility::BusVariable::settle, windows};
  for (const char* kind : {"text", "plain", "bare"}) {
    SCOPED_TRACE(kind);
    char env[] = "env";
    char always_on[] = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
    char python[] = "/usr/bin/python3";  // the Debian interpreter, which has PyQt5
    char script[] = TALLOWBY_SOURCE_DIR "/tests/platform/qt_editor_fixture.py";
    std::string kind_argument = kind;
    char* argv[] = {env, always_on, python, script, kind_argument.data(), nullptr};
    Child editor("env", argv);
    ASSERT_GT(editor.pid(), 0);
    ElementRef focused;
    eventually([&] {
      auto found = a11y.focused_element();
      if (!found) return false;
      auto pid = (*found)->process_id();
      if (!pid || *pid != static_cast<std::uint32_t>(editor.pid())) return false;
      focused = *found;
      return text_of_or_empty(*focused) == "Hello Qt";
    });
    ASSERT_NE(focused, nullptr) << "the Qt editor never had the focus";
    EXPECT_EQ(text_of_or_empty(*focused), "Hello Qt");
    EXPECT_EQ(value_of(focused->control_type()), ControlType::edit);
    EXPECT_TRUE(value_of(focused->has_keyboard_focus()));
    EXPECT_FALSE(value_of(value_of(focused->value_pattern())->is_read_only()));
    const CaretRange caret = value_of(value_of(focused->caret_text_pattern())->caret_range());
    TextRangeRef prefix = value_of(caret.range->clone());
    (void)value_of(prefix->move_endpoint_by_characters(TextEndpoint::start, kWholePrefix));
    EXPECT_EQ(value_of(prefix->text(12000)), "Hello Qt");
  }
}

// A GTK 4 dialog, whose toolkit reports no window active: its focused entry is found all the same.
TEST(Gtk4Dialog, TheFocusedEntryIsFoundAndReadAtItsCaret) {
  if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
  const auto window_manager = tallowby::testing::start_window_manager();
  ASSERT_NE(window_manager, nullptr) << "openbox did not start";
  char program[] = TALLOWBY_GTK4_DIALOG_FIXTURE;
  char* argv[] = {program, nullptr};
  Child dialog(program, argv);
  ASSERT_GT(dialog.pid(), 0);
  LinuxWindows windows;
  AtspiAccessibility a11y{AtspiAccessibility::BusVariable::settle, windows};
  ElementRef focused;
  eventually([&] {
    auto found = a11y.focused_element();
    if (!found) return false;
    auto pid = (*found)->process_id();
    if (!pid || *pid != static_cast<std::uint32_t>(dialog.pid())) return false;
    focused = *found;
    return text_of_or_empty(*focused) == "Dialog text";
  });
  ASSERT_NE(focused, nullptr) << "the dialog's entry was never found";
  EXPECT_EQ(value_of(focused->control_type()), ControlType::edit);
  auto caret = glint::check_caret_and_selection(*focused);
  ASSERT_TRUE(caret.ok()) << caret.error();
  auto prefix = glint::read_text_before_caret(a11y, **caret);
  ASSERT_TRUE(prefix.ok()) << prefix.error();
  EXPECT_EQ(*prefix, "Dialog");
}

// A bus that cannot be reached never ends the program: a stale address (on the root window, or
// in the environment) is passed over for the one the bus's launcher gives, and without a launcher
// to ask the service counts as unavailable. Each case runs in a process of its own, since
// libatspi connects once per process.
TEST(AccessibilityBus, AStaleOrMissingBusIsFoundOrUnavailableAndNeverFatal) {
  if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
  constexpr const char* kStale = "unix:path=/nonexistent/at-spi-bus";
  // Keeps the server from resetting, and the root window's properties with it, between clients.
  std::unique_ptr<Display, int (*)(Display*)> holder(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(holder);
  struct Row {
    const char* name;
    std::vector<std::string> environment;  // for env(1): VAR=value, or -u VAR
    std::vector<std::string> arguments;    // the probe's
    std::string output;
  };
  const std::string found = "press 1: connect yes\npress 1: focus 0x00000000\npress 2: connect yes\npress 2: focus 0x00000000\n";
  const std::string unavailable = "press 1: connect no\npress 2: connect no\n";
  const Row rows[] = {
      {"a stale address on the root window", {"-u", "AT_SPI_BUS_ADDRESS"}, {}, found + "variable changed\n"},
      {"a stale address in the environment",
       {std::string("AT_SPI_BUS_ADDRESS=") + kStale},
       {},
       found + "variable changed\n"},
      {"no session bus to ask for the address",
       {"-u", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session-bus"},
       {},
       unavailable + "variable kept\n"},
      // Made while other threads read the environment: it is never written, and a bus it does not
      // name is not used.
      {"a stale address in the environment, left alone",
       {std::string("AT_SPI_BUS_ADDRESS=") + kStale},
       {"leave"},
       unavailable + "variable kept\n"},
      {"no address in the environment, left alone",
       {"-u", "AT_SPI_BUS_ADDRESS"},
       {"leave"},
       unavailable + "variable kept\n"},
  };
  put_bus_address_on_root_window(kStale);
  // No window has the focus, so a reachable bus answers "no focused element".
  XSetInputFocus(holder.get(), None, RevertToNone, CurrentTime);
  XSync(holder.get(), False);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv{"env"};
    argv.insert(argv.end(), row.environment.begin(), row.environment.end());
    argv.push_back(TALLOWBY_A11Y_BUS_PROBE);
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    int status = -1;
    const std::string output = tallowby::testing::run_and_read(argv, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(output, row.output);
  }
  (void)tallowby::testing::run_and_read({"xprop", "-root", "-remove", "AT_SPI_BUS"});
  XSetInputFocus(holder.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(holder.get(), False);
}

// With the focus on no window the server would drop the keys, so none counts as gone in.
TEST(XTestPaste, SendsNothingWhenNoWindowHasTheFocus) {
  if (!have_session()) GTEST_SKIP() << "needs scripts/headless-session";
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(display);
  XSetInputFocus(display.get(), None, RevertToNone, CurrentTime);
  XSync(display.get(), False);
  EXPECT_EQ(XTestInput().send_ctrl_v(), 0u);
  XSetInputFocus(display.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display.get(), False);
}

TEST(OwnProgramProcess, TheProgramItselfCountsAndUnrelatedProcessesDoNot) {
  const auto own = static_cast<std::uint32_t>(getpid());
  EXPECT_TRUE(is_own_program_process(own, own));
  EXPECT_FALSE(is_own_program_process(1, own));
  EXPECT_FALSE(is_own_program_process(static_cast<std::uint32_t>(getppid()), own));
}

}  // namespace
}  // namespace linux_os
}  // namespace tallowby::platform
