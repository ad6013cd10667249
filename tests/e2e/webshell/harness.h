// A real App on a real display, with pages from memory, a capability check that records what
// it was asked, and a few test commands. Pages report through the "report" command.
#pragma once

#include <glib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/webshell.h"

namespace webshell::testing {

class MapAssets : public AssetProvider {
 public:
  explicit MapAssets(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  std::optional<Bytes> get(std::string_view path) const override {
    auto it = pages_.find(std::string(path));
    if (it == pages_.end()) return std::nullopt;
    return Bytes(it->second.begin(), it->second.end());
  }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>& visit) const override {
    for (auto& [path, text] : pages_)
      visit(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  std::vector<std::string> hashes_for(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> pages_;
};

struct AccessQuestion {
  std::string key, window, webview;
  bool local = false;
  std::string origin;  // "" for local pages or no address
};

// Grants `keys` to windows in `windows`, for local pages and for pages of `remote_origins`.
class RecordingAccess : public CommandAccess {
 public:
  RecordingAccess(std::set<std::string> keys, bool grant_core, std::set<std::string> windows,
                  std::set<std::string> remote_origins, std::vector<AccessQuestion>* log,
                  std::mutex* log_mutex)
      : keys_(std::move(keys)), grant_core_(grant_core), windows_(std::move(windows)),
        origins_(std::move(remote_origins)), log_(log), log_mutex_(log_mutex) {}
  bool allows(std::string_view key, std::string_view window, std::string_view webview,
              const CallerPage& page) const override {
    std::string origin = page.address ? page.address->origin() : "";
    {
      std::lock_guard lock(*log_mutex_);
      log_->push_back({std::string(key), std::string(window), std::string(webview), page.local, origin});
    }
    bool granted = keys_.count(std::string(key)) || (grant_core_ && key.starts_with("plugin:"));
    if (!granted || !windows_.count(std::string(window))) return false;
    return page.local || origins_.count(origin) > 0;
  }

 private:
  std::set<std::string> keys_;
  bool grant_core_;
  std::set<std::string> windows_, origins_;
  std::vector<AccessQuestion>* log_;
  std::mutex* log_mutex_;
};

// The page prelude: call() never throws, report() hands the result to the test.
inline constexpr const char* kPagePrelude = R"JS(
const core = window.__TOVIK_SHELL__ ? window.__TOVIK_SHELL__.core : window.__TOVIK_IPC__;
async function call(cmd, args) {
  try { return { ok: true, value: await core.invoke(cmd, args) }; }
  catch (e) { return { ok: false, value: e }; }
}
function report(value) { return core.invoke("report", { value: value }); }
function note(value) { return core.invoke("note", { value: value }); }
function sleep(ms) { return new Promise(r => setTimeout(r, ms)); }
)JS";

inline std::string page(const std::string& body_script) {
  return std::string("<!doctype html><html><body><script>") + kPagePrelude + "\n(async function(){\n" +
         body_script + "\n})().catch(e => report({ crashed: String(e) }));</script></body></html>";
}

void show_console(const Window& window);

struct Harness {
  std::map<std::string, std::string> pages;
  std::set<std::string> keys{"echo", "fail", "later", "drop", "twice", "decline", "report",
                             "emit_native", "whoami", "bytes", "main_from_task", "note"};
  bool grant_core = true;  // every "plugin:" key as well
  std::set<std::string> windows{"main"};
  std::set<std::string> remote_origins;
  bool global_api = true;
  bool noop_route = false;
  std::string invoke_key;  // "" for a fresh random one
  std::string init_script;
  // Only ends a run whose page never reports: a page that moves hundreds of MiB through the
  // channel takes 5 s on an idle machine and more than twice that when every core is busy.
  int timeout_ms = 60000;

  std::mutex mutex;
  std::vector<AccessQuestion> questions;
  nlohmann::json report;  // what the page reported
  nlohmann::json notes = nlohmann::json::array();  // {label, value} from "note"
  size_t notes_to_exit = 0;  // "note" ends the run once this many arrived (0: never)
  std::atomic<int> dispatched{0};

  // Last word on the context before the App is built.
  using Context = std::function<void(AppContext&)>;
  Context adjust;

  // Extra commands by name; run before the built-in ones.
  std::map<std::string, std::function<bool(Invocation&&)>> extra;

  AppContext make_context();
  bool handle(Invocation&& call);
  // A window of the harness: the page's console goes to standard output.
  static tovik::Result<Window> open(App& app, const std::string& label, const std::string& path,
                                    std::string init_script = {});
  // Builds the App; setup() opens the "main" window on index.html unless `setup` is given.
  tovik::Result<int> run(SetupHook setup = nullptr);
  std::vector<AccessQuestion> asked(const std::string& key);

 private:
  GSource* timeout_ = nullptr;  // ends a run whose page never reports (exit code 99)
};

}  // namespace webshell::testing
