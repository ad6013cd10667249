#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "webshell/invocation.h"

namespace webshell {
namespace {

// Collects what a resolver hands on, from whatever thread.
struct Answers {
  std::mutex mutex;
  std::vector<Answer> got;
  std::function<void(Answer&&)> sink() {
    return [this](Answer&& a) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(a));
    };
  }
};

TEST(Resolver, AnswersExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(Resolver&)> act;
    bool ok;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"resolve", [](Resolver& r) { r.resolve({{"a", 1}}); }, true, {{"a", 1}}},
      {"reject", [](Resolver& r) { r.reject("nope"); }, false, "nope"},
      {"resolve then reject", [](Resolver& r) { r.resolve(1); r.reject("late"); }, true, 1},
      {"reject then resolve", [](Resolver& r) { r.reject("first"); r.resolve(2); }, false, "first"},
      {"dropped", [](Resolver&) {}, false, "command `cmd_x` ended without an answer"},
      {"moved then dropped", [](Resolver& r) { Resolver other = std::move(r); }, false,
       "command `cmd_x` ended without an answer"},
      {"moved then answered", [](Resolver& r) { Resolver other = std::move(r); other.resolve(3); r.resolve(4); },
       true, 3},
      {"overwritten", [](Resolver& r) { r = Resolver("other", [](Answer&&) {}); }, false,
       "command `cmd_x` ended without an answer"},
  };
  for (const auto& c : cases) {
    Answers answers;
    {
      Resolver r("cmd_x", answers.sink());
      c.act(r);
    }
    ASSERT_EQ(answers.got.size(), 1u) << c.name;
    EXPECT_EQ(answers.got[0].ok, c.ok) << c.name;
    EXPECT_EQ(answers.got[0].value, c.value) << c.name;
  }
}

TEST(Resolver, RacingAnswersFromThreadsGiveOne) {
  for (int round = 0; round < 50; ++round) {
    Answers answers;
    {
      Resolver r("race", answers.sink());
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&r, t] { t % 2 ? r.resolve(t) : r.reject(std::to_string(t)); });
      for (auto& th : threads) th.join();
      EXPECT_TRUE(r.answered());
    }
    ASSERT_EQ(answers.got.size(), 1u);
  }
}

TEST(Invocation, CarriesItsPayloadAndNoWindowWithoutApp) {
  Answers answers;
  Invocation json_call("a", nlohmann::json{{"k", 1}}, "main", nullptr, Resolver("a", answers.sink()));
  ASSERT_NE(json_call.json(), nullptr);
  EXPECT_EQ(json_call.bytes(), nullptr);
  EXPECT_EQ(json_call.window().error(), "current webview is not a WebviewWindow");
  Invocation bytes_call("b", Bytes{1, 2}, "main", nullptr, Resolver("b", answers.sink()));
  ASSERT_NE(bytes_call.bytes(), nullptr);
  EXPECT_EQ(*bytes_call.bytes(), (Bytes{1, 2}));
  EXPECT_EQ(bytes_call.json(), nullptr);
  // Moved into a task, the call is answered once, by the task.
  Invocation moved = std::move(json_call);
  EXPECT_TRUE(json_call.answered());
  EXPECT_FALSE(moved.answered());
  std::thread([call = std::move(moved)]() mutable { call.resolve("done"); }).join();
  bytes_call.reject("no");
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[0].value, "done");
  EXPECT_EQ(answers.got[1].value, "no");
}

}  // namespace
}  // namespace webshell
