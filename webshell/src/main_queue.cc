/*
 * Carries functions from any thread to GLib's default main context. post() queues under the mutex
 * and attaches an idle source; on_wake() then calls drain(), which takes the whole queue and runs
 * it unlocked. run_wait() builds on post() and blocks until its function has been run or dropped,
 * as close() does.
 */
#include "main_queue.h"

#include <condition_variable>

namespace webshell::detail {

MainQueue::MainQueue() : main_id_(std::this_thread::get_id()), context_(g_main_context_ref(g_main_context_default())) {}

MainQueue::~MainQueue() {
  close();
  if (wake_source_) {
    g_source_destroy(wake_source_);
    g_source_unref(wake_source_);
  }
  g_main_context_unref(context_);
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(fn));
  // The wake already attached takes this function along: three posts before the loop turns cost
  // one source.
  if (wake_pending_) return;
  wake_pending_ = true;
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, which would let other events hold posted work back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainQueue::on_wake, this, nullptr);
  g_source_attach(source, context_);
  // Gives up only our reference to the earlier wake; the context holds its own while the source is
  // attached.
  if (wake_source_) g_source_unref(wake_source_);
  wake_source_ = source;  // kept so the destructor can detach a wake that never ran
}

gboolean MainQueue::on_wake(gpointer self) {
  static_cast<MainQueue*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  // Unlocked, so fn may call post(); what it adds waits for the next batch.
  for (auto& fn : batch) fn();
}

bool MainQueue::run_wait(const std::function<void()>& fn) {
  if (on_main()) {
    fn();
    return true;
  }
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
  };
  auto waiter = std::make_shared<Waiter>();
  // The posted function may be dropped unrun (queue closed); its destruction still
  // releases the waiter, so nobody waits for ever.
  struct Release {
    std::shared_ptr<Waiter> w;
    ~Release() {
      if (!w) return;
      std::lock_guard lock(w->m);
      w->done = true;
      w->cv.notify_all();
    }
  };
  auto release = std::make_shared<Release>();
  release->w = waiter;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
  }
  // fn can be captured by reference because this thread stays blocked until the queued function is
  // destroyed.
  post([&fn, waiter, release] {
    fn();
    std::lock_guard lock(waiter->m);
    waiter->ran = true;
  });
  // Leaves the last share to the queued function; holding it here would make the wait below
  // endless.
  release.reset();
  std::unique_lock lock(waiter->m);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  dropped.clear();  // outside the lock: destructors may release waiters
}

}  // namespace webshell::detail
