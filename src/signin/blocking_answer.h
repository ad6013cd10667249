// How a sign-in command awaits its blocking job: the job runs on the blocking pool, the
// continuation on the task pool, and a job that does not finish normally answers "worker".
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "tovik/result.h"
#include "webshell/runtime.h"

namespace tovik {

// The rejection of a call whose blocking job threw or was dropped without running.
inline constexpr char kSigninWorkerFailure[] = "worker";

// The continuation of a blocking job. Given "worker" when it is dropped without having been
// given a result: the job was never run to its end.
template <class Then>
class PendingResult {
 public:
  explicit PendingResult(Then then) : then_(std::move(then)) {}
  PendingResult(const PendingResult&) = delete;
  PendingResult& operator=(const PendingResult&) = delete;
  ~PendingResult() {
    if (then_) (*then_)(Err_text(kSigninWorkerFailure));
  }

  void finish(Result<bool> result) {
    Then then = std::move(*then_);
    then_.reset();
    then(std::move(result));
  }

 private:
  std::optional<Then> then_;
};

// Runs `job` (giving Result<bool>) on the blocking pool and hands what it gave to `then` on
// the task pool, holding no task-pool thread meanwhile. A job that throws gives "worker".
template <class Job, class Then>
void await_blocking(webshell::Runtime& runtime, Job job, Then then) {
  auto pending = std::make_unique<PendingResult<Then>>(std::move(then));
  runtime.spawn_blocking_then(
      [job = std::move(job)]() mutable -> Result<bool> {
        try {
          return job();
        } catch (...) {
          return Err_text(kSigninWorkerFailure);
        }
      },
      [pending = std::move(pending)](Result<bool> result) mutable {
        pending->finish(std::move(result));
      });
}

}  // namespace tovik
