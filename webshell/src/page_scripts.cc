#include "page_scripts.h"

#include <nlohmann/json.hpp>

#include "webshell/app.h"
#include "webshell/context.h"

namespace webshell {
namespace detail {
namespace {

// The key lives only in this closure; pages see invoke(), never the key itself.
constexpr std::string_view kBootstrap = R"JS((function () {
  if (window.__TOVIK_IPC__) return;
  var key = @KEY@;
  var base = "@SCHEME@://localhost/";
  var handlers = new Map();
  var nextId = 1;
  function decode(text) {
    if (!text.length) return null;
    try { return JSON.parse(text); } catch (e) { return text; }
  }
  function invoke(cmd, args) {
    var body, type;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args; type = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args); type = "application/json";
    }
    var headers = { "Content-Type": type };
    headers["@HEADER@"] = key;
    return fetch(base + encodeURIComponent(String(cmd)), { method: "POST", body: body, headers: headers })
      .then(function (r) {
        return r.text().then(function (t) {
          var v = decode(t);
          if (r.ok) return v;
          throw (typeof v === "string" ? v : JSON.stringify(v));
        });
      }, function (e) { throw String(e && e.message || e); });
  }
  function addHandler(fn) { var id = nextId++; handlers.set(id, fn); return id; }
  function removeHandler(id) { handlers.delete(id); }
  function deliver(event, payload, ids) {
    ids.forEach(function (id) {
      var h = handlers.get(id);
      if (!h) return;
      try { h({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "__TOVIK_IPC__", {
    value: Object.freeze({ invoke: invoke, addHandler: addHandler, removeHandler: removeHandler, deliver: deliver }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";

constexpr std::string_view kGlobalApi = R"JS((function () {
  var ipc = window.__TOVIK_IPC__;
  if (!ipc || window.__TOVIK_SHELL__) return;
  var api = {
    core: { invoke: function (cmd, args) { return ipc.invoke(cmd, args); } },
    event: {
      listen: function (event, handler) {
        var id = ipc.addHandler(handler);
        return ipc.invoke("plugin:event|listen", { event: event, handler: id })
          .then(function () { return id; }, function (e) { ipc.removeHandler(id); throw e; });
      },
      unlisten: function (event, id) {
        ipc.removeHandler(id);
        return ipc.invoke("plugin:event|unlisten", { event: event, eventId: id });
      },
      emit: function (event, payload) {
        return ipc.invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, event, payload) {
        return ipc.invoke("plugin:event|emit_to", { target: target, event: event, payload: payload === undefined ? null : payload });
      }
    }
  };
  Object.defineProperty(window, "__TOVIK_SHELL__", {
    value: Object.freeze({ core: Object.freeze(api.core), event: Object.freeze(api.event) }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string channel_bootstrap_script(std::string_view invoke_key) {
  std::string script(kBootstrap);
  replace_all(script, "@KEY@", nlohmann::json(std::string(invoke_key)).dump());
  replace_all(script, "@SCHEME@", kChannelScheme);
  replace_all(script, "@HEADER@", kInvokeKeyHeader);
  return script;
}

std::string event_delivery_script(const std::string& event_json, const std::string& payload_json,
                                  const std::string& ids_json) {
  return "window.__TOVIK_IPC__&&window.__TOVIK_IPC__.deliver(" + event_json + "," + payload_json +
         "," + ids_json + ");";
}

}  // namespace detail

std::string_view global_api_script() { return detail::kGlobalApi; }

}  // namespace webshell
