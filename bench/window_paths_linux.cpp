// The main window's own paths, measured inside one run of its page on the library under APPDATA:
//   window_paths_linux app QUERY   start to the first card painted; a card click to its selection
//                                  painted; Enter to the results painted (5 each, median) and the
//                                  web process's resident memory after the searches; four "Load
//                                  more" and a card click among the 1,000 cards then shown; and
//                                  "Find Related Copies" to its view
//   window_paths_linux floor       start to the first of 200 plain cards painted in a bare web view
// One figure a line, "name value", each printed as soon as it is known. Run inside
// scripts/headless-session; bench/run_table.py --window runs it over each library and sets each
// figure beside its floor. Each page script starts from the previous one's answer inside the
// program's own main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/platform/page_script.h"
#include "commands/app_context.h"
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
// "Load more" four times: 1,000 cards shown.
constexpr int kLoadMore = 4;

// The main window alone, at the program's size.
constexpr std::array<platform::WindowSpec, 1> kWindows{
    {{.label = platform::kMainWindow, .page = "index.html", .title = "Tallowby", .width = 1280, .height = 780, .visible = true}}};
constexpr platform::AppSpec kApp{.identity = {"Tallowby", TALLOWBY_VERSION, "com.orvane.tallowby.bench"},
                                 .windows = kWindows,
                                 .icon = "assets/logo.png"};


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

// Page-side waiting, so that no script needs the bench to poll the page.
constexpr const char* kUntil =
    "const status = () => document.querySelector('.capture-status').textContent;"
    "const until = (test) => new Promise((resolve) => { const check = () => (test() ? resolve() : setTimeout(check, 1)); check(); });";

std::string until_script(const std::string& condition) {
  return std::string(kUntil) + "await until(() => Boolean(" + condition + "));" + kAfterPaint + "return 0;";
}

// Escape lists all clips again; Enter with `query` is timed to its results painted. The search
// box is looked up again after each render: a render may replace it, and a key sent to the box
// it replaced reaches no one (so after the first search nothing was searched any more).
std::string search_script(const std::string& query) {
  return std::string(kUntil) + R"(
    const box = () => document.getElementById("searchInput");
    box().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => status() === "Showing all local clipboard clips.");
    )" + kAfterPaint + R"(
    const start = performance.now();
    box().value = )" + "\"" + query + R"(";
    box().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await until(() => /^(Showing \d+ result|No matching)/.test(status()));
    )" + kAfterPaint + R"(
    return (performance.now() - start) / 1000;)";
}

// A click on card `index` (selecting it) timed to its selection painted; a second click, untimed,
// deselects it again.
std::string click_script(int index) {
  return R"(
    const card = () => document.querySelectorAll(".result-card")[)" + std::to_string(index) + R"(];
    const start = performance.now();
    card().querySelector(".card-title").click();
    await new Promise((resolve) => { const check = () => (card().classList.contains("selected-card") ? resolve() : setTimeout(check, 1)); check(); });
    )" + kAfterPaint + R"(
    const took = (performance.now() - start) / 1000;
    card().querySelector(".card-title").click();
    )" + kAfterPaint + R"(
    return took;)";
}

// All clips again, then "Load more" `times` times, each waited for; answers the cards shown.
std::string load_more_script(int times) {
  return std::string(kUntil) + R"(
    document.getElementById("searchInput").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => status() === "Showing all local clipboard clips.");
    const cards = () => document.querySelectorAll(".result-card").length;
    for (let i = 0; i < )" + std::to_string(times) + R"(; ++i) {
      const button = document.querySelector(".tallowby-load-more button");
      if (!button) break;
      const before = cards();
      button.click();
      await until(() => cards() > before);
    }
    )" + kAfterPaint + R"(
    return cards();)";
}

// The first card selected, then "Find Related Copies" timed to its view painted.
std::string related_script() {
  return std::string(kUntil) + R"(
    const first = () => document.querySelector(".result-card");
    first().querySelector(".card-title").click();
    await until(() => first().querySelector("#tallowbyFindRelatedBtn"));
    )" + kAfterPaint + R"(
    const start = performance.now();
    first().querySelector("#tallowbyFindRelatedBtn").click();
    await until(() => /^(Found \d+ related|Could not find)/.test(status()));
    )" + kAfterPaint + R"(
    return (performance.now() - start) / 1000;)";
}

// Page scripts run one after another, each started from the previous one's answer, so that the
// program's own main loop serves them all.
class Sequence {
 public:
  using Then = std::function<void(double)>;
  Sequence(WebKitWebView* view, std::function<void(bool)> done) : view_(view), done_(std::move(done)) {}

  void add(std::string script, Then then) { steps_.push_back({std::move(script), std::move(then)}); }
  void start() { next(); }

 private:
  struct Step {
    std::string script;
    Then then;
  };

  void next() {
    if (steps_.empty()) {
      done_(true);
      return;
    }
    webkit_web_view_call_async_javascript_function(view_, steps_.front().script.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, &Sequence::answered, this);
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Sequence*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr && !self->answered_once_) {
      // The first script can reach the document the page's own load replaces: sent again.
      if (error != nullptr) g_error_free(error);
      g_timeout_add(50, [](gpointer sequence) -> gboolean {
        static_cast<Sequence*>(sequence)->next();
        return G_SOURCE_REMOVE;
      }, self);
      return;
    }
    self->answered_once_ = true;
    if (value == nullptr) {
      std::fprintf(stderr, "window_paths_linux: %s\n", error != nullptr ? error->message : "no answer");
      if (error != nullptr) g_error_free(error);
      self->done_(false);
      return;
    }
    const double figure = jsc_value_to_double(value);
    g_object_unref(value);
    Step step = std::move(self->steps_.front());
    self->steps_.pop_front();
    step.then(figure);
    self->next();
  }

  WebKitWebView* view_;
  std::function<void(bool)> done_;
  std::deque<Step> steps_;
  bool answered_once_ = false;
};

void print(const char* name, double value, const char* format = "%s %.3f\n") {
  std::printf(format, name, value);
  std::fflush(stdout);
}

int run_app(const std::string& query) {
  const Clock::time_point start = Clock::now();
  platform::linux_os::GtkAppHost host;
  platform::linux_os::LinuxPlatform facilities(host);
  support::ManagedStates states;
  support::Runtime runtime;
  AppContext app{facilities.bundle(), runtime, states, ai_access::ServiceConfig{}};
  (void)register_managed_states(app, UiaWorkerStart::on_first_request);
  host.set_command_handler([&app](platform::IncomingCommand command) { dispatch_incoming(app, std::move(command)); });
  auto context = platform::linux_os::GtkAppHost::build_context(kApp);
  if (!context) {
    std::fprintf(stderr, "window_paths_linux: %s\n", context.error().c_str());
    return 1;
  }
  host.use_context(std::move(*context));
  int failed = 0;
  std::optional<Sequence> steps;
  std::vector<double> clicks, searches, wide_clicks;
  host.set_setup_hook([&] {
    steps.emplace(host.web_view(platform::kMainWindow), [&](bool ok) {
      failed = ok ? 0 : 1;
      host.exit(failed);
    });
    steps->add(until_script("document.querySelector('.result-card')"), [&](double) {
      print("start_s", seconds_since(start));
      print("start_web_mb", web_process_mb(), "%s %.0f\n");
    });
    for (int i = 0; i < kRepeats; ++i) {
      steps->add(click_script(3 + i * 7), [&](double took) {
        clicks.push_back(took);
        if (clicks.size() == kRepeats) print("click_s", median(clicks));
      });
    }
    for (int i = 0; i < kRepeats; ++i) {
      steps->add(search_script(query), [&](double took) {
        searches.push_back(took);
        print("one_search_s", took);
        if (searches.size() < kRepeats) return;
        print("search_s", median(searches));
        print("web_mb", web_process_mb(), "%s %.0f\n");
      });
    }
    steps->add(load_more_script(kLoadMore), [](double cards) { print("cards_shown", cards, "%s %.0f\n"); });
    for (int i = 0; i < kRepeats; ++i) {
      steps->add(click_script(3 + i * 7), [&](double took) {
        wide_clicks.push_back(took);
        if (wide_clicks.size() == kRepeats) print("wide_click_s", median(wide_clicks));
      });
    }
    steps->add(related_script(), [](double took) {
      print("related_s", took);
      print("related_web_mb", web_process_mb(), "%s %.0f\n");
    });
    steps->start();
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
  // Asked again until the cards' document answers: a script sent earlier reaches the blank one.
  while (run_in_page(WEBKIT_WEB_VIEW(view), "return Boolean(document.querySelector('.result-card'));") != "true") {
  }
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
