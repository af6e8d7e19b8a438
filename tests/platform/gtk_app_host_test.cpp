// The GTK application host for real: the bundle's paths and types, the page bridge between the
// real pages and a command handler, host events, window events, and web storage across runs.
#include "platform/linux/gtk_app_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "glint/popup_window.h"
#include "platform/linux/bundle_scheme.h"
#include "platform/linux/page_transport.h"
#include "platform/linux_session.h"
#include "platform/page_script.h"

namespace tallowby::platform::linux_os {
namespace {

using namespace std::chrono_literals;
using tallowby::testing::run_in_page;
using glint::GlintPhase;

// Generous: only reached when something is broken.
constexpr auto kPatience = 120s;

constexpr std::array<WindowSpec, 2> kTestWindows{{
    {.label = kMainWindow, .page = "index.html", .title = "Tallowby", .width = 800, .height = 600},
    {.label = kGlintWindow,
     .page = "glint.html",
     .title = "Glint",
     .width = 88,
     .height = 88,
     .resizable = false,
     .decorated = false,
     .visible = false,
     .always_on_top = true,
     .in_taskbar = false,
     .focusable = false},
}};
constexpr AppSpec kTestApp{.identity = {"Tallowby", "1.1.0", "com.orvane.tallowby.test"},
                           .windows = kTestWindows,
                           .icon = "assets/logo.png"};

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(BundleFiles, ServesDocumentsAtTheRootAndTheRestUnderAssets) {
  struct Case {
    const char* path;
    bool served;
  };
  const Case cases[] = {
      {"/index.html", true},
      {"/glint.html", true},
      {"/assets/bridge.js", true},
      {"/assets/main.js", true},
      {"/assets/logo.png", true},
      {"", false},
      {"/", false},
      {"index.html", false},
      {"/missing.html", false},
      {"/assets/", false},
      {"/assets//bridge.js", false},
      {"/assets/./bridge.js", false},
      {"/assets/../index.html", false},
      {"/web/index.html", false},
      {"/other/bridge.js", false},
      // The host's own files are embedded for the host alone.
      {"/host/page_transport.js", false},
      {"/host/content_security_policy.txt", false},
  };
  for (const Case& c : cases) {
    GBytesPtr bytes = lookup_bundle_file(c.path);
    EXPECT_EQ(bytes != nullptr, c.served) << c.path;
  }
}

TEST(BundleFiles, TheHostsOwnFilesAreEmbedded) {
  EXPECT_TRUE(host_bundle_file(kTransportScriptFile));
  EXPECT_FALSE(host_bundle_file("missing.js"));
  const std::optional<std::string> policy = bundle_content_security_policy();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(policy->starts_with("default-src 'none';")) << *policy;
}

TEST(BundleFiles, TheTransportGetsItsTokenAsData) {
  const std::optional<std::string> file = host_bundle_file(kTransportScriptFile);
  ASSERT_TRUE(file);
  const std::string& body = *file;
  const std::pair<const char*, const char*> cases[] = {
      {"0123456789abcdef0123456789abcdef", R"("0123456789abcdef0123456789abcdef")"},
      {R"(x"); globalThis.injected = 1; (")", R"("x\"); globalThis.injected = 1; (\"")"},
      {"a\nb\\", R"("a\nb\\")"},
  };
  for (const auto& [token, literal] : cases) {
    EXPECT_EQ(transport_script(token), "(" + body + "\n)(" + literal + ");\n") << token;
  }
}

TEST(BundleFiles, MimeTypesLetModulesAndStylesLoad) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},   {"/assets/main.js", "text/javascript"}, {"/assets/main.css", "text/css"},
      {"/assets/logo.png", "image/png"}, {"/assets/data.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(bundle_mime_type(path), type) << path;
}

TEST(BundleFiles, OnlyTheBundlesOwnUrisCount) {
  const std::pair<const char*, bool> cases[] = {
      {"tallowby://app/index.html", true},
      {"tallowby://app/assets/main.js?x=1#y", true},
      {"tallowby://other/index.html", false},
      {"tallowby://app:8080/index.html", false},
      {"tallowby://user@app/index.html", false},
      {"https://app/index.html", false},
      {"data:text/html,hello", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [uri, ours] : cases) EXPECT_EQ(is_bundle_uri(uri), ours) << uri;
  EXPECT_FALSE(is_bundle_uri(nullptr));
}

// Serves the main loop until `done` holds; false when it never does.
bool serve_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool page_shows(WebKitWebView* view, const std::string& condition) {
  return serve_until([&] { return run_in_page(view, "return " + condition + ";") == "true"; });
}

struct Recorded {
  std::string name;
  std::string args_json;
  std::string window_label;
};

// 10 bytes of UTF-8, 5 UTF-16 units; 4,000,000 of them make a 40 MB reply.
constexpr const char* kHugeUnit = "a\u00e9\u20ac\U0001F600";
constexpr int kHugeRepeats = 4'000'000;

TEST(GtkAppHost, BridgesThePagesToTheCommandHandler) {
  if (!have_display()) GTEST_SKIP() << "needs a display: run inside scripts/headless-session";
  auto context = GtkAppHost::build_context(kTestApp);
  ASSERT_TRUE(context) << context.error();
  GtkAppHost host;
  host.use_context(std::move(*context));

  std::vector<Recorded> commands;
  std::vector<std::thread> repliers;
  host.set_command_handler([&](IncomingCommand command) {
    commands.push_back({command.name, command.args_json, command.window_label});
    if (command.name == "get_all_files") {
      command.reply(true, R"([{"path":"a"},{"path":"b"}])");
    } else if (command.name == "echo_error") {
      command.reply(false, R"({"code":"c","message":"m","detail":{"z":1,"a":[2,"x"]}})");
    } else if (command.name == "large") {
      // Long enough to be held for the page to fetch.
      command.reply(true, "\"" + std::string(std::size_t{6} << 20, 'x') + "\\u00e9\"");
    } else if (command.name == "huge") {
      // Tens of megabytes of one- to four-byte characters: the stream's pieces end inside some.
      std::string text = "\"";
      for (int i = 0; i < kHugeRepeats; ++i) text += kHugeUnit;
      command.reply(true, text + "\"");
    } else if (command.name == "large_error") {
      command.reply(false, "[\"" + std::string(std::size_t{1} << 20, 'y') + "\"]");
    } else if (command.name == "from_thread") {
      repliers.emplace_back([reply = std::move(command.reply)] { reply(true, R"("threaded")"); });
    }
    // Any other command drops its reply unanswered.
  });
  std::vector<WindowEvent> events;
  host.set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::close_requested) *event.prevent_close = event.window_label == kMainWindow;
    events.push_back(event);
  });

  const auto checks = [&] {
    WebKitWebView* main = host.web_view(kMainWindow);
    ASSERT_NE(main, nullptr);

    // The page's own start-up calls go through the bridge and come back.
    // The two answered files are no clips, so the list shows its empty card.
    ASSERT_TRUE(page_shows(main, R"(document.querySelector(".empty-card") !== null)"));
    ASSERT_TRUE(page_shows(main, R"(document.querySelector(".version-label")?.textContent === "v1.1.0")"));
    const auto listed = std::find_if(commands.begin(), commands.end(), [](const Recorded& c) { return c.name == "get_all_files"; });
    ASSERT_NE(listed, commands.end());
    // The list's first page.
    EXPECT_EQ(listed->args_json, R"({"limit":200})");
    EXPECT_EQ(listed->window_label, "main");

    // Error values arrive unchanged; the label is the real window, whatever the page sends.
    const auto outcome = [&](const std::string& call) {
      return run_in_page(main, "const a = await " + call + "; return (a.ok ? 'ok ' : 'error ') + JSON.stringify(a.value);");
    };
    EXPECT_EQ(outcome(R"(__tallowbyTransport.invoke("echo_error", {window: "glint"}))"),
              R"("error {\"code\":\"c\",\"message\":\"m\",\"detail\":{\"z\":1,\"a\":[2,\"x\"]}}")");
    EXPECT_EQ(commands.back().window_label, "main");
    EXPECT_EQ(commands.back().args_json, R"({"window":"glint"})");

    EXPECT_EQ(run_in_page(main, R"(
      const a = await __tallowbyTransport.invoke("large");
      return [a.ok, a.value.length, a.value.slice(-2)];)"),
              "[true," + std::to_string((std::size_t{6} << 20) + 1) + R"(,"xé"])");
    EXPECT_EQ(run_in_page(main, "const a = await __tallowbyTransport.invoke('huge');"
                                "return [a.ok, a.value.length, a.value === '" + std::string(kHugeUnit) + "'.repeat(" +
                                    std::to_string(kHugeRepeats) + ")];"),
              "[true," + std::to_string(kHugeRepeats * 5) + ",true]");
    EXPECT_EQ(run_in_page(main, R"(
      const a = await __tallowbyTransport.invoke("large_error");
      return [a.ok, a.value[0].length];)"),
              "[false," + std::to_string(std::size_t{1} << 20) + "]");
    // Only a name the host gave out is served: a made-up one finds nothing.
    EXPECT_EQ(run_in_page(main, R"(
      try {
        const response = await fetch("/host-reply/" + "0".repeat(32));
        return "served " + response.status;
      } catch (error) {
        return "refused";
      })"),
              R"("refused")");

    // A reply from another thread, and a reply never given, both answer the page once.
    EXPECT_EQ(outcome(R"(__tallowbyTransport.invoke("from_thread"))"), R"("ok \"threaded\"")");
    EXPECT_EQ(outcome(R"(__tallowbyTransport.invoke("dropped", {}))"), R"("error \"No answer from the host\"")");

    // A message that does not come from the transport of the top frame is refused unseen.
    const std::size_t seen = commands.size();
    EXPECT_EQ(run_in_page(main, R"(
      try {
        await window.webkit.messageHandlers.tallowby.postMessage(
            {token: "0".repeat(32), kind: "invoke", name: "echo_error", args: "{}"});
        return "accepted";
      } catch (error) {
        return error.message;
      })"),
              R"("Request refused")");
    EXPECT_EQ(commands.size(), seen);

    // The content security policy: no inline script runs, data: images load.
    EXPECT_EQ(run_in_page(main, R"(
      const script = document.createElement("script");
      script.textContent = "globalThis.inlineRan = true";
      document.head.append(script);
      return globalThis.inlineRan === true;)"),
              "false");
    EXPECT_EQ(run_in_page(main, R"(
      const image = new Image();
      const loaded = new Promise((resolve) => { image.onload = () => resolve(true); image.onerror = () => resolve(false); });
      image.src = "data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAACAkQBADs=";
      return await loaded;)"),
              "true");

    // Host events reach only the named window, with the payload as data.
    run_in_page(main, R"(globalThis.got = []; __tallowbyTransport.listen("ping", (p) => globalThis.got.push(p));)");
    const std::string payload = R"({"text":"\"); globalThis.injected = true; (\""})";
    host.emit_to(kGlintWindow, "ping", R"({"text":"for glint"})");
    host.emit_to(kMainWindow, "ping", payload);
    ASSERT_TRUE(page_shows(main, "globalThis.got.length > 0"));
    EXPECT_EQ(run_in_page(main, "return globalThis.got;"), "[" + payload + "]");
    EXPECT_EQ(run_in_page(main, "return globalThis.injected === true;"), "false");

    // alert and confirm are the host's own dialogs over the calling window, titled with the
    // program's name; the page goes on only with the user's answer.
    struct Answering {
      gint response = GTK_RESPONSE_OK;
      GtkWindow* parent = nullptr;
      std::vector<std::string> seen;  // title | message | over the main window | buttons
    } answering;
    answering.parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(main)));
    const auto answer_dialog = +[](gpointer data) -> gboolean {
      auto* a = static_cast<Answering*>(data);
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
        GtkDialog* box = GTK_DIALOG(item->data);
        gchar* text = nullptr;
        g_object_get(box, "text", &text, nullptr);
        std::string buttons;
        for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
          GtkWidget* button = gtk_dialog_get_widget_for_response(box, response);
          if (button == nullptr) continue;
          buttons += std::string(buttons.empty() ? "" : ",") + gtk_button_get_label(GTK_BUTTON(button));
        }
        const bool over_main = gtk_window_get_transient_for(GTK_WINDOW(box)) == a->parent;
        a->seen.push_back(std::string(gtk_window_get_title(GTK_WINDOW(box))) + " | " + (text != nullptr ? text : "") +
                          " | " + (over_main ? "over main" : "elsewhere") + " | " + buttons);
        g_free(text);
        gtk_dialog_response(box, a->response);
        break;
      }
      g_list_free(toplevels);
      return G_SOURCE_CONTINUE;
    };
    const guint answerer = g_timeout_add(20, answer_dialog, &answering);
    const std::pair<gint, const char*> confirms[] = {
        {GTK_RESPONSE_OK, "true"}, {GTK_RESPONSE_CANCEL, "false"}, {GTK_RESPONSE_DELETE_EVENT, "false"}};
    for (const auto& [response, answer] : confirms) {
      answering.response = response;
      EXPECT_EQ(run_in_page(main, R"(const answer = confirm("Delete this clip?"); return answer;)"), answer);
    }
    answering.response = GTK_RESPONSE_OK;
    EXPECT_EQ(run_in_page(main, R"(alert("Saved."); return "went on";)"), R"("went on")");
    g_source_remove(answerer);
    const std::vector<std::string> expected_dialogs{
        "Tallowby | Delete this clip? | over main | _Cancel,_OK",
        "Tallowby | Delete this clip? | over main | _Cancel,_OK",
        "Tallowby | Delete this clip? | over main | _Cancel,_OK",
        "Tallowby | Saved. | over main | _OK",
    };
    EXPECT_EQ(answering.seen, expected_dialogs);

    // Windows: main shown, glint hidden until shown; the program's own move of glint is no move
    // of the user's and is not reported (a drag is, under a window manager, below).
    EXPECT_TRUE(host.is_window_visible(kMainWindow));
    EXPECT_FALSE(host.is_window_visible(kGlintWindow));
    EXPECT_EQ(host.inner_size(kMainWindow), (PhysicalSize{800, 600}));
    EXPECT_FALSE(host.show_window("nowhere"));
    const std::optional<Monitor> monitor = host.primary_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_GT(monitor->work_area_size.width, 0u);
    ASSERT_TRUE(host.show_window(kGlintWindow));
    EXPECT_TRUE(host.is_window_visible(kGlintWindow));
    ASSERT_TRUE(host.set_window_position(kGlintWindow, {200, 150}));
    ASSERT_TRUE(serve_until([&] { return host.outer_position(kGlintWindow) == PhysicalPosition{200, 150}; }));
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const WindowEvent& e) {
      return e.kind == WindowEvent::Kind::moved && e.window_label == "glint";
    }));
    // The popup cannot be resized by the user, but the program sizes it.
    ASSERT_TRUE(host.set_window_size(kGlintWindow, 88, 140));
    EXPECT_TRUE(serve_until([&] { return host.inner_size(kGlintWindow) == PhysicalSize{88, 140}; }));
    ASSERT_TRUE(host.hide_window(kGlintWindow));
    EXPECT_FALSE(host.is_window_visible(kGlintWindow));

    // A close request the handler cancels keeps the window; one it lets through closes it.
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(main))));
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(host.web_view(kGlintWindow)))));
    ASSERT_TRUE(serve_until([&] { return !host.web_view(kGlintWindow); }));
    EXPECT_NE(host.web_view(kMainWindow), nullptr);
    int close_requests = 0;
    for (const WindowEvent& e : events) close_requests += e.kind == WindowEvent::Kind::close_requested;
    EXPECT_EQ(close_requests, 2);
  };
  host.set_setup_hook([&] {
    checks();
    host.exit(7);
  });

  std::string error;
  const std::optional<int> code = host.run(error);
  for (std::thread& t : repliers) t.join();
  EXPECT_EQ(code, 7) << error;
}

// The user's pointer, driven through XTest.
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  tallowby::testing::run_and_read(args);
}

void point_at(int x, int y) { xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }

// The page point's place on the screen: the popup's view fills its undecorated window.
std::pair<int, int> screen_point(WebKitWebView* view, const std::string& selector) {
  const std::string json = run_in_page(view, "const r = document.querySelector(" + selector +
                                                 ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                                                 "Math.round(r.top + r.height / 2)];");
  int left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &left, &top);
  int x = 0, y = 0;
  if (std::sscanf(json.c_str(), "[%d,%d]", &x, &y) != 2) ADD_FAILURE() << "no point for " << selector << ": " << json;
  return {left + x, top + y};
}

TEST(GtkAppHost, ADragRegionMovesThePopupWithTheWindowManager) {
  if (!have_display()) GTEST_SKIP() << "needs a display: run inside scripts/headless-session";
  // The window manager carries out the move; the session has none of its own.
  const auto window_manager = tallowby::testing::start_window_manager();
  ASSERT_NE(window_manager, nullptr) << "openbox did not start";

  auto context = GtkAppHost::build_context(kTestApp);
  ASSERT_TRUE(context) << context.error();
  GtkAppHost host;
  host.use_context(std::move(*context));
  std::vector<std::string> commands;
  host.set_command_handler([&](IncomingCommand command) {
    commands.push_back(command.name);
    if (command.name == "glint_get_state") {
      command.reply(true, R"({"phase":"armed"})");
    } else {
      command.reply(true, "null");
    }
  });
  std::vector<PhysicalPosition> moves;
  host.set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::moved && event.window_label == kGlintWindow) moves.push_back(event.position);
  });

  const auto checks = [&] {
    ASSERT_TRUE(host.set_window_size(kGlintWindow, 240, 120));
    ASSERT_TRUE(host.show_window(kGlintWindow));
    ASSERT_TRUE(host.set_window_position(kGlintWindow, {300, 200}));
    ASSERT_TRUE(serve_until([&] { return host.outer_position(kGlintWindow) == PhysicalPosition{300, 200}; }));
    WebKitWebView* glint = host.web_view(kGlintWindow);
    ASSERT_TRUE(page_shows(glint, R"(document.querySelector(".glint-handle") !== null)"));
    const auto settled = [&] {
      const std::size_t seen = moves.size();
      for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(10ms);
      }
      return moves.size() == seen;
    };

    // Each step of the hand, then a pause in which no further move is reported.
    const auto then_settle = [&](std::vector<std::string> action) {
      xdotool(std::move(action));
      ASSERT_TRUE(serve_until(settled));
    };
    const auto press_drag_release = [&](const char* selector, bool quick) {
      const auto [x, y] = screen_point(glint, selector);
      point_at(x, y);
      then_settle({quick ? "click" : "mousedown", "1"});
      then_settle({"mousemove", "--sync", std::to_string(x + 70), std::to_string(y + 50)});
      if (!quick) then_settle({"mouseup", "1"});
    };

    // A press on the close button, and a quick click on the handle that lets go before the move
    // could start, leave the window where it is.
    ASSERT_TRUE(serve_until(settled));
    press_drag_release(R"(".glint-close")", false);
    press_drag_release(R"(".glint-handle")", true);
    EXPECT_EQ(host.outer_position(kGlintWindow), (PhysicalPosition{300, 200}));

    // A press on a drag region: the window follows the pointer until the button is let go.
    for (const char* region : {R"(".glint-handle")", R"(".glint-orb")"}) {
      SCOPED_TRACE(region);
      const PhysicalPosition start = *host.outer_position(kGlintWindow);
      const auto [x, y] = screen_point(glint, region);
      point_at(x, y);
      xdotool({"mousedown", "1"});
      // The move starts once the page has asked for it; nudge until the window follows.
      int step = 0;
      ASSERT_TRUE(serve_until([&] {
        ++step;
        point_at(x + step, y + step);
        g_main_context_iteration(nullptr, FALSE);
        return host.outer_position(kGlintWindow) != start;
      }));
      point_at(x + 150, y + 90);
      const PhysicalPosition expected{start.x + 150, start.y + 90};
      ASSERT_TRUE(serve_until([&] { return host.outer_position(kGlintWindow) == expected; }));
      xdotool({"mouseup", "1"});
      ASSERT_TRUE(serve_until([&] { return !moves.empty() && moves.back() == expected; }));
      // The button is up: moving the pointer leaves the window where it is.
      then_settle({"mousemove", "--sync", std::to_string(x + 40), std::to_string(y + 300)});
      EXPECT_EQ(host.outer_position(kGlintWindow), expected);
      EXPECT_EQ(moves.back(), expected);
    }

    // After the moves the page's buttons still take clicks.
    const auto closes = [&] { return std::count(commands.begin(), commands.end(), "glint_close"); };
    const auto closes_before = closes();
    const auto [close_x, close_y] = screen_point(glint, R"(".glint-close")");
    point_at(close_x, close_y);
    xdotool({"click", "1"});
    EXPECT_TRUE(serve_until([&] { return closes() == closes_before + 1; }));
  };
  host.set_setup_hook([&] {
    checks();
    host.exit(0);
  });
  std::string error;
  EXPECT_EQ(host.run(error), 0) << error;
}

// SIGTERM ends the run as a quit does (code 0), once the handler lets it or the grace time is
// over; a process whose host did not take the signal would end here instead.
TEST(GtkAppHost, SigtermEndsTheRunOnceTheHandlerAllows) {
  if (!have_display()) GTEST_SKIP() << "needs a display: run inside scripts/headless-session";
  struct Row {
    const char* name;
    int allowed_at;  // the handler's answer that allows it; 0 for never
  };
  const Row rows[] = {{"allowed at the third ask", 3}, {"never allowed", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto context = GtkAppHost::build_context(kTestApp);
    ASSERT_TRUE(context) << context.error();
    GtkAppHost host;
    host.use_context(std::move(*context));
    int asked = 0;
    host.set_termination_handler([&] { return ++asked == row.allowed_at; });
    host.set_setup_hook([&] { host.post_to_main([] { ::kill(::getpid(), SIGTERM); }); });
    std::string error;
    EXPECT_EQ(host.run(error), 0) << error;
    if (row.allowed_at != 0) {
      EXPECT_EQ(asked, row.allowed_at);
    } else {
      EXPECT_GT(asked, 2);  // asked again and again, then ended anyway
    }
  }
}

// One run of the program's host for the web storage test, in a process of its own (the test
// binary started again on this test alone): the main page writes or reads a value.
TEST(GtkAppHostRun, DISABLED_StoragePhase) {
  const char* phase = std::getenv("TALLOWBY_STORAGE_PHASE");
  const char* value = std::getenv("TALLOWBY_STORAGE_VALUE");
  if (phase == nullptr || value == nullptr) GTEST_SKIP() << "started only by WebStorageSurvivesARestart";
  auto context = GtkAppHost::build_context(kTestApp);
  ASSERT_TRUE(context) << context.error();
  GtkAppHost host;
  host.use_context(std::move(*context));
  host.set_command_handler([](IncomingCommand command) { command.reply(true, "[]"); });
  const std::string quoted = std::string("\"") + value + "\"";
  const auto steps = [&] {
    WebKitWebView* main = host.web_view(kMainWindow);
    ASSERT_TRUE(page_shows(main, R"(document.querySelector(".empty-card") !== null)"));
    if (std::string_view(phase) == "write") {
      run_in_page(main, "localStorage.setItem(\"tallowby.test\", " + quoted + ");");
    } else {
      EXPECT_EQ(run_in_page(main, R"(return localStorage.getItem("tallowby.test");)"), quoted);
    }
  };
  host.set_setup_hook([&] {
    steps();
    host.exit(0);
  });
  std::string error;
  EXPECT_EQ(host.run(error), 0) << error;
}

int run_storage_phase(const char* phase, const std::string& value) {
  setenv("TALLOWBY_STORAGE_PHASE", phase, 1);
  setenv("TALLOWBY_STORAGE_VALUE", value.c_str(), 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=GtkAppHostRun.DISABLED_StoragePhase";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  unsetenv("TALLOWBY_STORAGE_PHASE");
  unsetenv("TALLOWBY_STORAGE_VALUE");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GtkAppHost, WebStorageSurvivesARestart) {
  if (!have_display()) GTEST_SKIP() << "needs a display: run inside scripts/headless-session";
  char folder[] = "/tmp/tallowby-webstorage.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
  const std::string value = "kept-" + std::to_string(getpid());
  EXPECT_EQ(run_storage_phase("write", value), 0);
  EXPECT_EQ(run_storage_phase("read", value), 0);
  std::filesystem::remove_all(folder);
}

// The popup window under a window manager: its size after each phase (it also shrinks), a saved
// place on a monitor that is gone brought onto the screen before the first show, and the
// manager's own placing never taken for a move of the user's.
// Serves the loop until nothing has changed for a while: the manager's answers have all come.
void settle(GtkAppHost& host) {
  std::optional<PhysicalSize> size;
  std::optional<PhysicalPosition> place;
  for (int quiet = 0; quiet < 40;) {
    for (int i = 0; i < 5; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
    const auto now_size = host.inner_size(kGlintWindow);
    const auto now_place = host.outer_position(kGlintWindow);
    quiet = (now_size == size && now_place == place) ? quiet + 1 : 0;
    size = now_size;
    place = now_place;
  }
}

bool inside(PhysicalPosition place, PhysicalSize size, const Monitor& monitor) {
  const auto& area = monitor.work_area_position;
  const auto& extent = monitor.work_area_size;
  return place.x >= area.x && place.y >= area.y && place.x + std::int64_t{size.width} <= area.x + std::int64_t{extent.width} &&
         place.y + std::int64_t{size.height} <= area.y + std::int64_t{extent.height};
}

TEST(PopupWindow, SizesFollowThePhasesAndAPlaceOffTheScreenComesBackUnderAWindowManager) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display: run inside scripts/headless-session";
  const auto window_manager = tallowby::testing::start_window_manager();
  ASSERT_NE(window_manager, nullptr) << "openbox did not start";

  auto context = GtkAppHost::build_context(kTestApp);
  ASSERT_TRUE(context) << context.error();
  GtkAppHost host;
  host.use_context(std::move(*context));
  host.set_command_handler([](IncomingCommand command) { command.reply(true, "null"); });
  std::vector<PhysicalPosition> moves;
  host.set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::moved && event.window_label == kGlintWindow) moves.push_back(event.position);
  });

  const auto checks = [&] {
    const std::optional<Monitor> monitor = host.primary_monitor();
    ASSERT_TRUE(monitor);
    // A saved place on monitors that are gone, applied while the popup is hidden; the first show
    // (the size for `armed`, then the show) puts it on the screen.
    for (const PhysicalPosition saved : {PhysicalPosition{-1200, 40}, PhysicalPosition{5000, 300}}) {
      SCOPED_TRACE(::testing::Message() << "saved at " << saved.x << "," << saved.y);
      ASSERT_TRUE(host.hide_window(kGlintWindow));
      settle(host);
      ASSERT_TRUE(host.set_window_position(kGlintWindow, saved));
      glint::apply_glint_size_for_phase(host, GlintPhase::armed);
      ASSERT_TRUE(host.show_window(kGlintWindow));
      settle(host);
      const auto place = host.outer_position(kGlintWindow);
      const auto size = host.outer_size(kGlintWindow);
      ASSERT_TRUE(place && size);
      EXPECT_TRUE(inside(*place, *size, *monitor)) << "at " << place->x << "," << place->y;
    }
    moves.clear();

    // The size after each phase, shrinking as well as growing.
    struct Step {
      GlintPhase phase;
      std::optional<double> fitted_height;  // the page's fit, after the size for the phase
      PhysicalSize expected;
    };
    const Step steps[] = {
        {GlintPhase::armed, std::nullopt, {88, 88}},
        {GlintPhase::failure, std::nullopt, {380, 300}},
        {GlintPhase::armed, std::nullopt, {88, 88}},
        {GlintPhase::candidate_ready, 152, {380, 152}},
        {GlintPhase::candidate_ready, std::nullopt, {380, 152}},
        {GlintPhase::inserted, 210, {380, 210}},
        {GlintPhase::close_confirm, std::nullopt, {380, 300}},
        {GlintPhase::candidate_ready, 152, {380, 152}},
        {GlintPhase::inactive, std::nullopt, {88, 88}},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(::testing::Message() << "phase " << static_cast<int>(step.phase) << " fitted "
                                      << step.fitted_height.value_or(0));
      glint::apply_glint_size_for_phase(host, step.phase);
      if (step.fitted_height) glint::fit_glint_window(host, glint::kExpandedWidth, *step.fitted_height);
      EXPECT_TRUE(serve_until([&] { return host.inner_size(kGlintWindow) == step.expected; }))
          << "inner " << host.inner_size(kGlintWindow)->width << "x" << host.inner_size(kGlintWindow)->height;
      settle(host);
      EXPECT_EQ(host.inner_size(kGlintWindow), step.expected);
    }

    // Hidden and shown again after an expanded use, the popup stays where it was, and nothing
    // the program or the manager did counts as the user's move.
    glint::apply_glint_size_for_phase(host, GlintPhase::failure);
    settle(host);
    const PhysicalPosition place = *host.outer_position(kGlintWindow);
    ASSERT_TRUE(host.hide_window(kGlintWindow));
    settle(host);
    glint::apply_glint_size_for_phase(host, GlintPhase::armed);
    ASSERT_TRUE(host.show_window(kGlintWindow));
    settle(host);
    EXPECT_EQ(host.outer_position(kGlintWindow), place);
    EXPECT_TRUE(moves.empty()) << moves.size() << " moves, the first to " << moves.front().x << "," << moves.front().y;
  };
  host.set_setup_hook([&] {
    checks();
    host.exit(0);
  });
  std::string error;
  EXPECT_EQ(host.run(error), 0) << error;
}

}  // namespace
}  // namespace tallowby::platform::linux_os
