/*
 * Builds the JavaScript through which a page and the host talk. The bootstrap script defines
 * window.__TOVIK_IPC__, and the global API script wraps it as window.__TOVIK_SHELL__; the second
 * does nothing if the first has not run, so their order matters. A call leaves through invoke() as
 * a POST with the encoded command in its address, and the reply is decoded as JSON, or kept as
 * text when it does not parse. Events come the other way: event_delivery_script() yields a call to
 * deliver(), which finds each handler by the id that addHandler() gave it.
 */
#include "page_scripts.h"

#include <nlohmann/json.hpp>

#include "webshell/app.h"
#include "webshell/context.h"

namespace webshell {
namespace detail {
namespace {

// The key lives only in this closure, and never passes through anything a page can hook: a
// page may replace globals, constructors and prototype methods, or put getters and setters
// on Object.prototype, before it calls. So every function used after start-up is taken here,
// before any page script runs, and called through `apply`; the request is built from
// literals with a null prototype, which no lookup leaves and no setter sees.
constexpr std::string_view kBootstrap = R"JS((function () {
  if (window.__TOVIK_IPC__) return;
  var key = @KEY@;
  var base = "@SCHEME@://localhost/";
  var apply = Reflect.apply;
  var getter = function (proto, name) { return Object.getOwnPropertyDescriptor(proto, name).get; };
  var send = window.fetch;
  var PromiseOf = Promise;
  var then = Promise.prototype.then;
  var responseOk = getter(Response.prototype, "ok");
  var responseText = Response.prototype.text;
  var toJson = JSON.stringify, fromJson = JSON.parse;
  var toText = String, encode = encodeURIComponent;
  var isView = ArrayBuffer.isView, bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var logError = console.error, log = console;
  var handlers = new Map();
  var nextId = 1;
  function isBytes(v) {
    if (isView(v)) return true;
    try { apply(bufferLength, v, []); return true; } catch (e) { return false; }
  }
  function decode(text) {
    if (!text.length) return null;
    try { return fromJson(text); } catch (e) { return text; }
  }
  function failure(e) { return toText(e && e.message || e); }
  function invoke(cmd, args) {
    var bytes = isBytes(args);
    var body = bytes ? args : toJson(args === undefined ? {} : args);
    var address = base + encode(toText(cmd));
    return new PromiseOf(function (resolve, reject) {
      var init = {
        __proto__: null,
        method: "POST",
        body: body,
        headers: {
          __proto__: null,
          "Content-Type": bytes ? "application/octet-stream" : "application/json",
          "@HEADER@": key
        }
      };
      apply(then, send(address, init), [function (r) {
        var ok = apply(responseOk, r, []);
        apply(then, apply(responseText, r, []), [function (t) {
          var v = decode(t);
          if (ok) resolve(v);
          else reject(typeof v === "string" ? v : toJson(v));
        }, function (e) { reject(failure(e)); }]);
      }, function (e) { reject(failure(e)); }]);
    });
  }
  function addHandler(fn) { var id = nextId++; apply(mapSet, handlers, [id, fn]); return id; }
  function removeHandler(id) { apply(mapDelete, handlers, [id]); }
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var id = ids[i], h = apply(mapGet, handlers, [id]);
      if (!h) continue;
      try { h({ event: event, id: id, payload: payload }); } catch (e) { apply(logError, log, [e]); }
    }
  }
  Object.defineProperty(window, "__TOVIK_IPC__", {
    value: Object.freeze({ invoke: invoke, addHandler: addHandler, removeHandler: removeHandler, deliver: deliver }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";

// listen() stores the handler before it asks the host, so an event that arrives ahead of the reply
// already finds it. If the call fails, the handler is removed and the error thrown again, so the
// page's promise still rejects. unlisten() removes the handler first, which ends delivery at once:
// deliver() skips ids it does not know, even if the host still sends them. A missing payload
// becomes null because JSON.stringify leaves out members that are undefined.
constexpr std::string_view kGlobalApi = R"JS((function () {
  var ipc = window.__TOVIK_IPC__;
  if (!ipc || window.__TOVIK_SHELL__) return;
  // Taken before any page script runs, like everything the channel's own script calls.
  var apply = Reflect.apply, then = Promise.prototype.then;
  var api = {
    core: { invoke: function (cmd, args) { return ipc.invoke(cmd, args); } },
    event: {
      listen: function (event, handler) {
        var id = ipc.addHandler(handler);
        return apply(then, ipc.invoke("plugin:event|listen", { event: event, handler: id }),
                     [function () { return id; }, function (e) { ipc.removeHandler(id); throw e; }]);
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

// Searches on after the inserted text, so a replacement that contains `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty, since an empty
// string matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string channel_bootstrap_script(std::string_view invoke_key) {
  std::string script(kBootstrap);
  // dump() supplies the quotes and escapes, which is why @KEY@ stands bare in the template: a key
  // a"b arrives as "a\"b". It throws if the key is not valid UTF-8. The scheme and header name go
  // in unescaped between quotes already there, so they must hold nothing that a JavaScript string
  // would need escaped.
  replace_all(script, "@KEY@", nlohmann::json(std::string(invoke_key)).dump());
  replace_all(script, "@SCHEME@", kChannelScheme);
  replace_all(script, "@HEADER@", kInvokeKeyHeader);
  return script;
}

// All three arguments are pasted in as source text, so they must already be serialised JSON, and
// the ids an array. "tick" with its quotes, 5 and [1,2] give deliver("tick",5,[1,2]). The leading
// test makes the script do nothing in a document without the channel.
std::string event_delivery_script(const std::string& event_json, const std::string& payload_json,
                                  const std::string& ids_json) {
  return "window.__TOVIK_IPC__&&window.__TOVIK_IPC__.deliver(" + event_json + "," + payload_json +
         "," + ids_json + ");";
}

}  // namespace detail

// This script has no placeholders to fill, so the view points straight at the constant and stays
// valid for the whole run.
std::string_view global_api_script() { return detail::kGlobalApi; }

}  // namespace webshell
