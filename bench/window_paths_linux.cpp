// The main window's own paths, measured inside one run of its page on the library under APPDATA:
//   window_paths_linux app QUERY   start to the first card painted, then Enter to the results
//                                  painted and a card click to its selection painted (5 each,
//                                  median), and the web process's resident memory after them
//   window_paths_linux floor       start to the first of 200 plain cards painted in a bare web view
// One figure a line, "name value", each printed as soon as it is known. Run inside
// scripts/headless-session; bench/run_table.py --window runs it over each library and sets each
// figure beside its floor. In this driven main loop a second large reply can stall (with any read
// of the body), so clicks come before searches, and a run cut off keeps what it printed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/platform/page_script.h"
#include "app_context.h"
#include "commands/router.h"
#include "platform/linux/gtk_app_host.h"
#include "platform/linux/linux_platform.h"
#include "startup.h"

namespace {

using namespace tallowby;
using Clock = std::chrono::steady_clock;
using testing::run_in_page;

constexpr int kRepeats = 5;
constexpr int kFloorCards = 200;
constexpr auto kPatience = std::chrono::minutes(10);

// The main window alone, at the program's size.
constexpr std::array<platform::WindowSpec, 1> kWindows{
    {{.label = platform::kMainWindow, .page = "index.html", .title = "Tallowby", .width = 1280, .height = 780, .visible = true}}};
constexpr platform::AppSpec kApp{.identity = {"Tallowby", TALLOWBY_VERSION, "com.orvane.tallowby.bench"},
                                 .windows = kWindows,
                                 .icon = "assets/logo.png"};


// Serves the main loop until the page says `condition`; false when it never does.
bool wait_for(WebKitWebView* view, const std::string& condition) {
  const auto deadline = Clock::now() + kPatience;
  while (run_in_page(view, "return Boolean(" + condition + ");") != "true") {
    if (Clock::now() > deadline) return false;
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the page did, laid out: style and layout are forced, and the page's own queued work done.
// (A frame callback does not come reliably to a window the bench drives, so paint is not waited
// for.)
constexpr const char* kAfterPaint = "document.body.getBoundingClientRect(); await new Promise((r) => setTimeout(r, 0)); document.body.getBoundingClientRect();";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The resident memory of this program's largest web process, in MB.
double web_process_mb() {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(getpid());
  double largest = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name, parent;
    double rss_kb = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(5);
      if (line.starts_with("PPid:")) parent = line.substr(5);
      if (line.starts_with("VmRSS:")) rss_kb = std::stod(line.substr(6));
    }
    parent.erase(0, parent.find_first_not_of(" \t"));
    if (name.find("WebKitWebProces") != std::string::npos && parent == self) largest = std::max(largest, rss_kb / 1024);
  }
  return largest;
}

// Escape lists all clips again; Enter with `query` is timed to its results painted.
double timed_search(WebKitWebView* view, const std::string& query) {
  const std::string script = R"(
    const box = document.getElementById("searchInput");
    const status = () => document.querySelector(".capture-status").textContent;
    const until = (test) => new Promise((resolve) => { const check = () => (test() ? resolve() : setTimeout(check, 1)); check(); });
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => status() === "Showing all local clipboard clips.");
    )" + std::string(kAfterPaint) + R"(
    const start = performance.now();
    box.value = )" + std::string("\"") + query + R"(";
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await until(() => /^(Showing \d+ result|No matching)/.test(status()));
    )" + kAfterPaint + R"(
    return (performance.now() - start) / 1000;)";
  return std::stod(run_in_page(view, script));
}

// A click on card `index` (selecting it) timed to its selection painted; a second click, untimed,
// deselects it again.
double timed_click(WebKitWebView* view, int index) {
  const std::string script = R"(
    const card = () => document.querySelectorAll(".result-card")[)" + std::to_string(index) + R"(];
    const start = performance.now();
    card().querySelector(".card-title").click();
    await new Promise((resolve) => { const check = () => (card().classList.contains("selected-card") ? resolve() : setTimeout(check, 1)); check(); });
    )" + std::string(kAfterPaint) + R"(
    const took = (performance.now() - start) / 1000;
    card().querySelector(".card-title").click();
    )" + kAfterPaint + R"(
    return took;)";
  return std::stod(run_in_page(view, script));
}

int run_app(const std::string& query) {
  const Clock::time_point start = Clock::now();
  platform::linux_os::GtkAppHost host;
  platform::linux_os::LinuxPlatform facilities(host);
  ManagedStates states;
  support::Runtime runtime;
  AppContext app{facilities.bundle(), runtime, states, ServiceConfig{}};
  register_managed_states(app, UiaWorkerStart::on_first_request);
  host.set_command_handler([&app](platform::IncomingCommand command) { dispatch_incoming(app, std::move(command)); });
  auto context = platform::linux_os::GtkAppHost::build_context(kApp);
  if (!context) {
    std::fprintf(stderr, "window_paths_linux: %s\n", context.error().c_str());
    return 1;
  }
  host.use_context(std::move(*context));
  int failed = 0;
  std::function<void()> measure = [&] {
    WebKitWebView* view = host.web_view(platform::kMainWindow);
    if (!wait_for(view, "document.querySelector('.result-card')")) {
      failed = 1;
      host.exit(1);
      return;
    }
    run_in_page(view, kAfterPaint);
    std::printf("start_s %.3f\nstart_web_mb %.0f\n", seconds_since(start), web_process_mb());
    std::fflush(stdout);
    std::vector<double> searches, clicks;
    // Clicks first: they need no large reply.
    for (int i = 0; i < kRepeats; ++i) clicks.push_back(timed_click(view, 3 + i * 7));
    std::printf("click_s %.3f\n", median(clicks));
    std::fflush(stdout);
    for (int i = 0; i < kRepeats; ++i) {
      searches.push_back(timed_search(view, query));
      std::printf("one_search_s %.3f\n", searches.back());
      std::fflush(stdout);
    }
    std::printf("search_s %.3f\nweb_mb %.0f\n", median(searches), web_process_mb());
    std::fflush(stdout);
    host.exit(0);
  };
  // Measured from inside the running main loop, as the program's own work runs.
  host.set_setup_hook([&] {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &measure, nullptr);
  });
  std::string error;
  const std::optional<int> code = host.run(error);
  if (!code) std::fprintf(stderr, "window_paths_linux: %s\n", error.c_str());
  return failed != 0 ? failed : code.value_or(1);
}

// A bare web view with 200 cards of the list's size and nothing else.
int run_floor() {
  const Clock::time_point start = Clock::now();
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 780);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string html = "<!doctype html><html><body style=\"font-family: sans-serif\">";
  for (int i = 0; i < kFloorCards; ++i) {
    html += "<article class=\"result-card\" style=\"border:1px solid #ccc;margin:8px;padding:8px\"><input type=checkbox>"
            "<h3>12/17 10:" + std::to_string(i % 60) + "</h3><button>Favorite</button><button>Delete</button>"
            "<p>Clipboard</p><p>" + std::string(300, 'x') + "</p></article>";
  }
  html += "</body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
  gtk_widget_show_all(window);
  if (!wait_for(WEBKIT_WEB_VIEW(view), "document.querySelector('.result-card')")) return 1;
  run_in_page(WEBKIT_WEB_VIEW(view), kAfterPaint);
  std::printf("start_s %.3f\nweb_mb %.0f\n", seconds_since(start), web_process_mb());
  gtk_widget_destroy(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "app") return run_app(argc > 2 ? argv[2] : "time");
  if (mode == "floor") return run_floor();
  std::fprintf(stderr, "usage: window_paths_linux app QUERY | floor\n");
  return 2;
}
