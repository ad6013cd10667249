#include "webshell/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace webshell {
namespace {

// Threads are started on demand up to `max`; after stop() a job runs on the caller's thread,
// so work handed over late (a task spawned by a finishing job) is never lost.
class Pool {
 public:
  explicit Pool(std::size_t max) : max_(max == 0 ? 1 : max) {}
  ~Pool() { stop(); }

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) {
        queue_.push_back(std::move(job));
        if (idle_ == 0 && threads_.size() < max_) threads_.emplace_back([this] { work(); });
        cv_.notify_one();
        return;
      }
    }
    job();
  }

  // Runs everything queued, then joins the threads.
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      cv_.notify_all();
    }
    // Threads may still be added while the queue drains; join until none is left.
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) {
          stopped_ = true;
          break;
        }
        threads.swap(threads_);
      }
      for (auto& t : threads) t.join();
      threads.clear();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (queue_.empty()) return;  // stopping and drained
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace

struct Runtime::Pools {
  Pool tasks;
  Pool blocking;
  Pools(std::size_t t, std::size_t b) : tasks(t), blocking(b) {}
};

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(task_threads, blocking_threads)) {}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  // Blocking jobs hand their continuations to the task pool, so it stops last.
  pools_->blocking.stop();
  pools_->tasks.stop();
}

void Runtime::push_task(std::function<void()> task) { pools_->tasks.push(std::move(task)); }
void Runtime::push_blocking(std::function<void()> job) { pools_->blocking.push(std::move(job)); }

}  // namespace webshell
