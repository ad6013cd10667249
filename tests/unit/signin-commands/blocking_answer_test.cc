/*
 * Checks that blocking work answers its continuation with the job's result, or with the error
 * "worker" when no result arrives. One test runs jobs on a runtime and waits for the continuation
 * through a promise. The other drives the pending-answer object directly, once dropped and once
 * finished.
 */
#include "signin/blocking_answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovik {
namespace {

// What the continuation was given, as the page would see it.
std::string shown(const Result<bool>& result) {
  if (!result) return "error " + result.error();
  return *result ? "true" : "false";
}

TEST(AwaitBlocking, HandsOnTheJobsResultAndAnswersWorkerWhenItThrows) {
  struct Row {
    const char* name;
    std::function<Result<bool>()> job;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"true", [] { return Result<bool>(true); }, "true"},
      {"false", [] { return Result<bool>(false); }, "false"},
      {"failure text", [] { return Result<bool>(Err_text("busy")); }, "error busy"},
      {"standard exception", []() -> Result<bool> { throw std::runtime_error("boom"); },
       "error worker"},
      {"anything thrown", []() -> Result<bool> { throw 7; }, "error worker"},
  };
  webshell::Runtime runtime(2, 2);
  for (const Row& row : rows) {
    std::promise<std::string> answered;
    std::thread::id job_thread, then_thread;
    await_blocking(
        runtime,
        [&] {
          job_thread = std::this_thread::get_id();
          return row.job();
        },
        [&](Result<bool> result) {
          // Stored before set_value, so that the test thread can read it once the future is ready.
          then_thread = std::this_thread::get_id();
          answered.set_value(shown(result));
        });
    auto answer = answered.get_future();
    // The bounded wait turns a lost answer into a failure after ten seconds instead of a hang.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.name;
    EXPECT_EQ(answer.get(), row.want) << row.name;
    // The continuation does not hold the blocking thread: it runs on the task pool.
    EXPECT_NE(then_thread, job_thread) << row.name;
    EXPECT_NE(job_thread, std::this_thread::get_id()) << row.name;
  }
}

TEST(PendingResult, AnswersWorkerOnceWhenDroppedWithoutAResult) {
  std::vector<std::string> seen;
  auto record = [&seen](Result<bool> result) { seen.push_back(shown(result)); };
  { PendingResult<decltype(record)> dropped(record); }
  // Checked after the inner block, since the answer comes when the object is destroyed there.
  EXPECT_EQ(seen, std::vector<std::string>{"error worker"});

  seen.clear();
  {
    PendingResult<decltype(record)> finished(record);
    finished.finish(true);
  }
  // A single entry shows that destruction adds no second answer after finish.
  EXPECT_EQ(seen, std::vector<std::string>{"true"});
}

}  // namespace
}  // namespace tovik
