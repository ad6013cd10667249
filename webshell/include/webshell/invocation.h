// One command call from a page: what was asked, who asked, and the one-shot answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tovik/result.h"
#include "webshell/access.h"
#include "webshell/context.h"
#include "webshell/window.h"

namespace webshell {

class App;

// A JSON body (Content-Type application/json) or raw bytes (application/octet-stream).
using Payload = std::variant<nlohmann::json, Bytes>;

struct Answer {
  bool ok = false;          // resolve (true) or reject (false)
  nlohmann::json value;     // the resolved value, or the rejection text as a JSON string
};

// Answers a call exactly once. Movable, callable from any thread; the answer reaches the page
// through the main thread. Later answers are ignored. Dropped unanswered, it rejects with
// "command `<name>` ended without an answer".
class Resolver {
 public:
  // `sink` receives the one answer (on the thread that answered).
  Resolver(std::string command, std::function<void(Answer&&)> sink);
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  ~Resolver();

  void resolve(nlohmann::json value);
  void reject(std::string text);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Move-only. The handler takes it over with `Invocation&&`: a handler that returns false must
// leave it unanswered (the channel then tries the core services, then rejects with
// "Command <name> not found").
class Invocation {
 public:
  // `caller` is the frame that made the call as the engine reported it; none (the default)
  // is a caller that no trust check accepts.
  Invocation(std::string command, Payload payload, std::string webview_label, App* app,
             Resolver resolver, CallerPage caller = {});
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;

  const std::string& command() const { return command_; }
  const Payload& payload() const { return payload_; }
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&payload_); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&payload_); }
  const std::string& webview_label() const { return webview_label_; }
  // The calling frame's page, from the engine's Origin of the call: a frame inside a window
  // may be of another origin than the window's top-level page.
  const CallerPage& caller() const { return caller_; }

  // The calling web view's window, or "current webview is not a WebviewWindow" when that
  // window holds a web view of another label (or the web view has gone).
  tovik::Result<Window> window() const;
  App& app() const { return *app_; }  // present on every call the channel makes

  void resolve(nlohmann::json value) { resolver_.resolve(std::move(value)); }
  void reject(std::string text) { resolver_.reject(std::move(text)); }
  bool answered() const { return resolver_.answered(); }
  Resolver take_resolver() { return std::move(resolver_); }

 private:
  std::string command_;
  Payload payload_;
  std::string webview_label_;
  App* app_ = nullptr;
  Resolver resolver_;
  CallerPage caller_;
};

using CommandHandler = std::function<bool(Invocation&&)>;

}  // namespace webshell
