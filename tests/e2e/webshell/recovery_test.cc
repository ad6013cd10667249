/*
 * Kills or blocks the engine's web processes under a running App and checks which page the window
 * shows next and which lines the layer wrote on standard error. HttpServer supplies the pages,
 * run_main() opens the main window and captures the output, and the pages announce themselves with
 * `note`. The handler in `extra` answers each note and moves the test on, for instance by starting
 * a kill or ending the run. Kills run on detached threads, since they may sleep while the main
 * loop has to go on serving.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "harness.h"
#include "http_server.h"

namespace webshell::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct WebProcess {
  pid_t pid;
  double started;  // seconds after boot
};

// The engine's web processes below this one.
std::vector<WebProcess> web_processes() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::pair<std::string, double>> about;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      // atoi gives 0 for entries that are not processes, such as "self" or "..", and these are
      // skipped.
      const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // The command name stands in parentheses and may itself hold spaces or parentheses, so it is
      // taken from the first `(` to the last `)`. A process that ended since the listing gives
      // empty text and is skipped.
      const auto open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      // Past the `)` and the space, field[0] is the state, field[1] the parent's pid and field[19]
      // the start time in clock ticks since boot; at 100 ticks per second, 12345 becomes 123.45 s.
      std::istringstream fields(text.substr(close + 2));
      std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
      if (field.size() < 20) continue;
      children[static_cast<pid_t>(std::stol(field[1]))].push_back(pid);
      about[pid] = {text.substr(open + 1, close - open - 1), std::stod(field[19]) / tick};
    }
    closedir(proc);
  }
  std::vector<WebProcess> found;
  // Walks descendants at any depth, as a web process need not be a direct child of this one.
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (pid_t child : children[next]) {
      // The kernel cuts command names to 15 characters, so the last `s` of WebKitWebProcess is
      // absent.
      if (about[child].first.starts_with("WebKitWebProces")) found.push_back({child, about[child].second});
      todo.push_back(child);
    }
  }
  return found;
}

double seconds_since_boot() {
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  uptime >> seconds;
  return seconds;
}

// As the kernel's out-of-memory killer or a user's kill -9 ends them. A process is killed only
// once it has run a second: the engine itself gives up on a helper that dies before it has
// told its parent who it is.
// Gives the time of the last kill.
Clock::time_point kill_web_processes() {
  Clock::time_point killed{};
  for (const WebProcess& process : web_processes()) {
    // The age is taken anew for each process, because the sleep for an earlier one counts for the
    // later ones too. At an age of 0.3 s the wait is 0.7 s.
    const double age = seconds_since_boot() - process.started;
    if (age < 1.0) std::this_thread::sleep_for(std::chrono::duration<double>(1.0 - age));
    ::kill(process.pid, SIGKILL);
    killed = Clock::now();
  }
  return killed;
}

// Keeps the layer's own lines, without their 11-character prefix, since the engine and its
// libraries may write to the same stream.
std::vector<std::string> layer_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[webshell] ")) out.push_back(line.substr(11));
  return out;
}

struct LoggedRun {
  tovik::Result<int> code;
  std::string err;  // what the run wrote on standard error
};

// Runs the harness with its main window made from `settings` and standard error captured;
// `opened` runs once the window is there.
LoggedRun run_main(Harness& h, WindowSettings settings, std::function<void(App&)> opened = {}) {
  ::testing::internal::CaptureStderr();
  auto code = h.run([&](App& app) -> tovik::Status<> {
    settings.label = "main";
    auto window = app.create_window(std::move(settings));
    if (!window) return tovik::Err_text(window.error());
    if (opened) opened(app);
    return tovik::kOk;
  });
  return {std::move(code), ::testing::internal::GetCapturedStderr()};
}

// Gives "" when the call carries no JSON or no `value`; a `value` that is not a string would make
// the json library throw.
std::string note_value(const Invocation& call) {
  return call.json() ? call.json()->value("value", "") : "";
}

// The first page moves on to /second.html before the kill, so a second note of "second?n=1" shows
// that the reload used the committed address with its query; going back to `settings.url` would
// bring "first" again.
TEST(Recovery, ACrashedPageComesBackAtTheAddressItLastCommitted) {
  HttpServer server(std::map<std::string, std::string>{});
  server.pages["/first.html"] = page(R"JS(await note("first"); location.href = "/second.html?n=1";)JS");
  server.pages["/second.html"] = page(R"JS(await note("second" + location.search);)JS");
  Harness h;
  h.remote_origins = {server.origin()};
  std::vector<std::string> seen;
  std::atomic<Clock::time_point> killed{};
  double back_after = -1;
  h.extra["note"] = [&](Invocation&& call) {
    seen.push_back(note_value(call));
    call.resolve(nullptr);
    if (seen.back() != "second?n=1") return true;
    if (seen.size() == 2) {
      std::thread([&killed] { killed = kill_web_processes(); }).detach();
    } else {
      back_after = seconds_since(killed.load());
      call.app().request_exit(0);
    }
    return true;
  };
  WindowSettings settings;
  settings.url = weburl::parse(server.origin() + "/first.html");
  auto [code, err] = run_main(h, std::move(settings));
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0) << err;
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second?n=1", "second?n=1"}));
  EXPECT_EQ(layer_lines(err), std::vector<std::string>{"window `main`: its web process crashed; loading its page again"});
  std::printf("the page was back %.2f s after its web process was killed\n", back_after);
}

// A socket that takes connections and never answers: a first page that never commits.
class SilentServer {
 public:
  // It listens but never accepts: the kernel completes connections into the backlog, so the engine
  // can send its request and waits for an answer that does not come. Port 0 makes bind choose a
  // free one, and getsockname reads it back.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no silent server";
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until the engine has connected to ask for a page.
  bool asked(std::chrono::seconds within) const {
    // A listening socket becomes readable when a connection waits to be accepted.
    pollfd wait{fd_, POLLIN, 0};
    return ::poll(&wait, 1, static_cast<int>(within.count() * 1000)) == 1;
  }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// The window's own address hangs at the SilentServer, so nothing is committed when the web process
// dies, and the note has to come from `reload_address`.
TEST(Recovery, AWindowThatCommittedNothingLoadsItsReloadAddress) {
  HttpServer server(std::map<std::string, std::string>{});
  server.pages["/landed.html"] = page(R"JS(await note(location.pathname);)JS");
  SilentServer silent;
  Harness h;
  h.remote_origins = {server.origin()};
  std::vector<std::string> seen;
  h.extra["note"] = [&](Invocation&& call) {
    seen.push_back(note_value(call));
    call.resolve(nullptr);
    call.app().request_exit(0);
    return true;
  };
  WindowSettings settings;
  settings.url = weburl::parse(silent.origin() + "/ticket");
  settings.reload_address = weburl::parse(server.origin() + "/landed.html");
  auto [code, err] = run_main(h, std::move(settings), [&silent](App&) {
    std::thread([&silent] {
      // Waits for the connection so that the kill falls into the pending load, and does so on its
      // own thread because poll() blocks.
      if (silent.asked(std::chrono::seconds(30))) kill_web_processes();
    }).detach();
  });
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0) << err;
  EXPECT_EQ(seen, std::vector<std::string>{"/landed.html"});
  EXPECT_EQ(layer_lines(err), std::vector<std::string>{"window `main`: its web process crashed; loading its page again"});
}

// Script's string value in the window's page, or "" when it has none (yet).
void evaluate(WebKitWebView* view, const char* script, std::function<void(std::string)> done) {
  // The callback outlives this call, so it is moved to the heap and passed as user data; the
  // completion handler takes it back into a unique_ptr, which frees it after its one use. A failed
  // evaluation gives no value and ends as "".
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::string text;
        if (value && jsc_value_is_string(value)) {
          char* raw = jsc_value_to_string(value);
          text = raw;
          g_free(raw);
        }
        if (value) g_object_unref(value);
        (*done)(text);
      },
      new std::function<void(std::string)>(std::move(done)));
}

// Each of the first three "up" notes starts a kill. The third end brings the stopped page instead
// of a reload, look() polls until its text is there and clicks its link, and the fourth "up" ends
// the run.
TEST(Recovery, AfterThreeEndsWithinAMinuteTheWindowShowsTheStoppedPage) {
  HttpServer server(std::map<std::string, std::string>{});
  server.pages["/up.html"] = page(R"JS(await note("up");)JS");
  Harness h;
  h.remote_origins = {server.origin()};
  const std::string up = server.origin() + "/up.html";
  int ups = 0;
  json stopped;
  std::function<void()> look;
  App* running = nullptr;
  // Waits for the stopped page, reads it, and follows its link.
  look = [&] {
    WebKitWebView* view = running->window("main")->webview();
    evaluate(view, "JSON.stringify({text: document.body ? document.body.innerText : '', "
                   "links: [...document.links].map(a => a.href)})",
             [&, view](std::string text) {
               json page = json::parse(text.empty() ? "{}" : text);
               if (page.value("text", "").find("stopped") == std::string::npos) {
                 // Tries again in 100 ms with a one-shot timer. It gets the address of `look`,
                 // which stays valid because the variable lives in the test body until the run is
                 // over.
                 g_timeout_add(100, [](gpointer data) -> gboolean {
                   (*static_cast<std::function<void()>*>(data))();
                   return G_SOURCE_REMOVE;
                 }, &look);
                 return;
               }
               stopped = page;
               stopped["uri"] = webkit_web_view_get_uri(view);
               evaluate(view, "document.links[0].click(); ''", [](std::string) {});
             });
  };
  h.extra["note"] = [&](Invocation&& call) {
    call.resolve(nullptr);
    if (++ups <= 3) {
      std::thread([&, ups] {
        kill_web_processes();
        // look() uses the web view, which belongs to the main thread, so it is posted there.
        if (ups == 3) running->post_to_main([&] { look(); });
      }).detach();
    } else {
      call.app().request_exit(0);
    }
    return true;
  };
  WindowSettings settings;
  settings.url = weburl::parse(up);
  // The angle brackets show that the message is displayed as text: parsed as a tag,
  // `<unexpectedly>` would be missing from the innerText checked below.
  settings.stopped_message = "The probe stopped <unexpectedly>.";
  auto [code, err] = run_main(h, std::move(settings), [&running](App& app) { running = &app; });
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0) << err;
  EXPECT_EQ(ups, 4) << "the link loads the page once more";
  EXPECT_EQ(stopped["text"], "The probe stopped <unexpectedly>.\n\nLoad it again");
  EXPECT_EQ(stopped["links"], json::array({up}));
  EXPECT_EQ(stopped["uri"], up);
  const std::string again = "window `main`: its web process crashed; loading its page again";
  EXPECT_EQ(layer_lines(err), (std::vector<std::string>{
                                  again, again,
                                  "window `main`: its web process crashed; 3 ends within 60 s, showing the stopped page"}));
}

// A sign-out's clearing and return, while a page loops for ever: in another window, or in the
// very window that is sent away. Either way the window lands within a few seconds on its new
// page, which is sent no cleared cookie and finds no cleared storage.
struct StuckCase {
  const char* name;
  bool same_window;
  std::vector<std::string> lines;
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckPage : public ::testing::TestWithParam<StuckCase> {};

// /set.html stores a cookie and a storage entry. Then either this page itself goes into the
// endless loop, or its "set" note makes the handler open a second window that does. The "looping"
// note starts the clearing and the navigation to /after.html, whose report shows what is left.
TEST_P(StuckPage, HoldsBackNoNavigationAfterAClearing) {
  const StuckCase& c = GetParam();
  HttpServer server(std::map<std::string, std::string>{});
  server.pages["/set.html"] = page(R"JS(
    document.cookie = "kept=1; max-age=3600";
    localStorage.setItem("kept", "1");
    await note("set");
    if (new URLSearchParams(location.search).has("stuck")) { note("looping"); for (;;) {} }
  )JS");
  server.pages["/stuck.html"] = page(R"JS(note("looping"); for (;;) {})JS");
  server.pages["/after.html"] = page(R"JS(
    report({ cookie: document.cookie, stored: localStorage.getItem("kept") });
  )JS");
  Harness h;
  // Without "other" here, the check would refuse the second window's "looping" note and nothing
  // would start the clearing.
  h.windows = {"main", "other"};
  h.remote_origins = {server.origin()};
  const std::string after = server.origin() + "/after.html";
  Clock::time_point signed_out;
  h.extra["note"] = [&](Invocation&& call) {
    const std::string value = note_value(call);
    call.resolve(nullptr);
    App& app = call.app();
    if (value == "set" && !c.same_window) {
      WindowSettings other;
      other.label = "other";
      other.url = weburl::parse(server.origin() + "/stuck.html");
      (void)app.create_window(std::move(other));
    } else if (value == "looping") {
      std::thread([&app, &signed_out, after] {
        auto main = app.window("main");
        signed_out = Clock::now();
        (void)main->clear_all_browsing_data();
        (void)main->navigate(*weburl::parse(after));
      }).detach();
    }
    return true;
  };
  WindowSettings settings;
  settings.url = weburl::parse(server.origin() + (c.same_window ? "/set.html?stuck" : "/set.html"));
  auto [code, err] = run_main(h, std::move(settings));
  const double landed_after = seconds_since(signed_out);
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0) << err;
  EXPECT_LT(landed_after, 10.0);
  std::vector<std::string> sent;
  for (auto& [path, cookie] : server.requests)
    if (path == "/after.html") sent.push_back(cookie);
  // Exactly one request with no cookie is expected; a second load or a leftover cookie would
  // change the list.
  EXPECT_EQ(sent, std::vector<std::string>{""});
  EXPECT_EQ(h.report, json({{"cookie", ""}, {"stored", nullptr}}));
  EXPECT_EQ(layer_lines(err), c.lines);
  std::printf("%s: the new page reported %.2f s after the clearing was asked for\n", c.name, landed_after);
}

// With the loop in the other window no line is expected from the layer; with the loop in main
// itself, its web process is ended and the page loaded again, hence two lines.
INSTANTIATE_TEST_SUITE_P(
    Windows, StuckPage,
    ::testing::Values(
        StuckCase{"InAnotherWindow", false, {}},
        StuckCase{"InTheSameWindow", true,
                  {"window `main`: its page does not answer while a navigation waits; ending its web process",
                   "window `main`: its web process was ended by the shell; loading its page again"}}),
    [](const ::testing::TestParamInfo<StuckCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webshell::testing
