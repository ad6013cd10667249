// The asynchronous run time: a task pool for short work and a blocking pool for work that
// waits on the outside world (store, network).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

namespace webshell {

class Runtime {
 public:
  Runtime(std::size_t task_threads = 4, std::size_t blocking_threads = 16);
  ~Runtime();  // waits for queued and running jobs to end
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Fire-and-forget on the task pool. Any callable, move-only ones (holding an Invocation)
  // included.
  template <class F>
  void spawn(F task) { push_task(copyable(std::move(task))); }
  // Fire-and-forget on the blocking pool.
  template <class F>
  void spawn_blocking(F job) { push_blocking(copyable(std::move(job))); }
  // Await a blocking job without holding a task-pool thread: `job` (returning a value) runs
  // on the blocking pool, then `then` runs on the task pool with its result.
  template <class Job, class Then>
  void spawn_blocking_then(Job job, Then then) {
    spawn_blocking([this, job = std::move(job), then = std::move(then)]() mutable {
      auto result = std::make_shared<decltype(job())>(job());
      spawn([result, then = std::move(then)]() mutable { then(std::move(*result)); });
    });
  }

  // std::function needs copyable targets; share the callable instead of copying it.
  template <class F>
  static std::function<void()> copyable(F fn) {
    if constexpr (std::is_copy_constructible_v<F>) {
      return std::function<void()>(std::move(fn));
    } else {
      auto shared = std::make_shared<F>(std::move(fn));
      return [shared] { (*shared)(); };
    }
  }

 private:
  friend class Builder;
  void push_task(std::function<void()> task);
  void push_blocking(std::function<void()> job);
  // Waits for every queued and running job; later jobs run on the caller's thread.
  void stop();
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace webshell
