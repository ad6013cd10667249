// Work for the main thread, from any thread, run in the order it was posted.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace webshell::detail {

class MainQueue {
 public:
  MainQueue();  // the constructing thread is the main thread
  ~MainQueue();
  bool on_main() const { return std::this_thread::get_id() == main_id_; }
  // Queued even when called on the main thread, so it never runs inside the caller.
  void post(std::function<void()> fn);
  // Runs fn on the main thread and waits; inline when already there. False when closed.
  bool run_wait(const std::function<void()>& fn);
  // After close() nothing more is accepted; what was queued is dropped.
  void close();
  // Runs what is queued now (used while the loop no longer runs).
  void drain();

 private:
  static gboolean on_wake(gpointer self);
  std::thread::id main_id_;
  GMainContext* context_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  GSource* wake_source_ = nullptr;
  bool closed_ = false;
};

}  // namespace webshell::detail
