/*
 * Watches a window's web view and brings its page back when the web process behind it ends. Signal
 * handlers keep `owed` and `committed` up to date; when the process ends, the address to return to
 * is chosen from them and an idle job does the loading. That job either loads the address again or
 * shows the stopped page, depending on how many ends are recent. Ordinary loads pass through a
 * gate that holds them while browsing data is being cleared.
 */
#include "recovery.h"

#include "gobj.h"
#include "log.h"

namespace webshell::detail {
namespace {

std::string_view end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the shell";
  }
  // Reached for a reason the switch does not list, so the log line still reads as a sentence.
  return "ended";
}

// The result goes into both element text and a double-quoted attribute, so quotes are escaped as
// well as markup: `?a=1&b=2` becomes `?a=1&amp;b=2`.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// One pending recovery, with its address and verdict fixed when the process ended. The weak
// pointer lets the window go away before the idle job runs.
struct Recovery {
  std::weak_ptr<WindowState> window;
  std::string target;
  bool stop = false;
};

gboolean run_recovery(gpointer data) {
  const Recovery& job = *static_cast<Recovery*>(data);
  auto s = job.window.lock();
  // The window may have closed between the signal and this idle call; then there is nothing left
  // to load into.
  if (!s || !s->open || !s->webview) return G_SOURCE_REMOVE;
  if (!job.stop) {
    load_when_clear(*s, job.target);
    return G_SOURCE_REMOVE;
  }
  // The stopped page stands in for the page's address: a later recovery, and the link, mean
  // the page and not this one.
  s->owed.reset();
  const std::string html = stopped_page(s->stopped_message, job.target);
  webkit_web_view_load_alternate_html(s->webview, html.c_str(), job.target.c_str(), nullptr);
  return G_SOURCE_REMOVE;
}

// Counts this end and says whether the window has ended often enough to stop trying.
bool ended_too_often(WindowState& s) {
  const auto now = std::chrono::steady_clock::now();
  // Ends at 0, 30 and 50 s make three entries, so the third one stops. With ends at 0, 30 and 70 s
  // the first is 70 s old and dropped, which leaves two and another reload.
  s.process_ends.push_back(now);
  while (now - s.process_ends.front() > kProcessEndSpan) s.process_ends.pop_front();
  return static_cast<int>(s.process_ends.size()) >= kProcessEndLimit;
}

void on_process_ended(const std::shared_ptr<WindowState>& state, WebKitWebProcessTerminationReason reason) {
  WindowState& s = *state;
  // A navigation still waiting wins over the page on show, so a crash on the old page does not
  // lose it. The fallback serves a window that has not committed anything yet.
  const std::string target = s.owed ? *s.owed : s.committed ? *s.committed : s.fallback;
  const bool stop = ended_too_often(s);
  std::string line = "window `" + s.label + "`: its web process " + std::string(end_reason(reason));
  line += stop ? "; " + std::to_string(kProcessEndLimit) + " ends within " +
                     std::to_string(kProcessEndSpan.count()) + " s, showing the stopped page"
               : "; loading its page again";
  log_line(line);
  // Not from inside the engine's signal: the web view is still taking its process down.
  auto* job = new Recovery{state, target, stop};
  // The job runs once, and the destroy notify frees it when the source is removed.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_recovery, job,
                  [](gpointer data) { delete static_cast<Recovery*>(data); });
}

}  // namespace

std::string stopped_page(std::string_view message, std::string_view address) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title></title><style>"
      "body{font:16px/1.5 sans-serif;max-width:32em;margin:20vh auto;padding:0 1em;color:#222}"
      "a{color:#1a5fb4}</style></head><body><p>";
  append_escaped(html, message);
  html += "</p><p><a href=\"";
  append_escaped(html, address);
  html += "\">Load it again</a></p></body></html>";
  return html;
}

void load_when_clear(WindowState& s, std::string uri) {
  // The engine clears in its other processes, and a load started now could reach them
  // first: the page would be sent, or would find, the very data being cleared.
  if (s.clearings > 0) {
    // There is one slot, so a later request replaces an earlier one and only the last address is
    // loaded.
    s.load_after_clearing = std::move(uri);
    return;
  }
  webkit_web_view_load_uri(s.webview, uri.c_str());
}

void watch_web_process(const std::shared_ptr<WindowState>& state) {
  // The handlers hold the state weakly, so the connections do not keep it alive.
  std::weak_ptr<WindowState> weak = state;
  connect(state->webview, "load-changed",
          std::function<void(WebKitWebView*, WebKitLoadEvent)>([weak](WebKitWebView* view, WebKitLoadEvent event) {
            auto s = weak.lock();
            if (!s || event != WEBKIT_LOAD_COMMITTED) return;
            // A commit settles the waiting navigation, so from here on recovery returns to the
            // committed address.
            s->owed.reset();
            if (const char* uri = webkit_web_view_get_uri(view)) s->committed = uri;
          }));
  connect(state->webview, "web-process-terminated",
          std::function<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
              [weak](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
                if (auto s = weak.lock()) on_process_ended(s, reason);
              }));
  connect(state->webview, "notify::is-web-process-responsive",
          std::function<void(WebKitWebView*, GParamSpec*)>([weak](WebKitWebView* view, GParamSpec*) {
            auto s = weak.lock();
            // Without a waiting navigation, a busy page is left alone to finish its work.
            if (!s || !s->owed || webkit_web_view_get_is_web_process_responsive(view)) return;
            log_line("window `" + s->label + "`: its page does not answer while a navigation waits; ending its web process");
            // This ends in the termination handler above with `owed` still set, so the waiting
            // address is loaded in a new process. It also counts towards the limit.
            webkit_web_view_terminate_web_process(view);
          }));
}

}  // namespace webshell::detail
