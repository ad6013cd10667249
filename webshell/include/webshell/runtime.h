// The asynchronous run time: a task pool for short work and a blocking pool for work that
// waits on the outside world (store, network).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace webshell {

class Runtime {
 public:
  Runtime(std::size_t task_threads = 4, std::size_t blocking_threads = 16);
  ~Runtime();  // waits for queued and running jobs to end
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Fire-and-forget on the task pool.
  void spawn(std::function<void()> task);
  // Fire-and-forget on the blocking pool.
  void spawn_blocking(std::function<void()> job);
  // Await a blocking job without holding a task-pool thread: `job` runs on the blocking
  // pool, then `then` runs on the task pool with its result.
  template <class Job, class Then>
  void spawn_blocking_then(Job job, Then then) {
    spawn_blocking([this, job = std::move(job), then = std::move(then)]() mutable {
      auto result = std::make_shared<decltype(job())>(job());
      spawn([result, then = std::move(then)]() mutable { then(std::move(*result)); });
    });
  }

 private:
  friend class Builder;
  // Waits for every queued and running job; later jobs run on the caller's thread.
  void stop();
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace webshell
