#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <fstream>

#include "app_context.h"
#include "main/startup.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVIK_ASAN 1
#endif
#endif

namespace tovik {
namespace {

TEST(ConfigThread, RunsTheJobOnItsOwnThreadWithAnEightMebibyteStackAndWaits) {
  const pthread_t caller = pthread_self();
  bool on_other_thread = false;
  std::size_t stack = 0;
  run_on_config_thread([&] {
    on_other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_TRUE(on_other_thread);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(ConfigThread, BuildsTheWholeContext) {
  webshell::AppContext context =
      build_app_context_on_config_thread(config::make_embedded_asset_table());
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
  EXPECT_NE(context.access, nullptr);
  EXPECT_EQ(context.identity.version.to_string(), "1.0.0");
}

TEST(ConfigThreadDeathTest, AThreadThatCannotStartAbortsWithTheReason) {
#ifdef TOVIK_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  // A fresh process: a forked one would inherit the C library's cache of freed thread stacks,
  // and the new thread could start on one of those.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto without_room_for_a_stack = [] {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlim_t in_use = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE);
    rlimit limit{in_use + 2 * 1024 * 1024, in_use + 2 * 1024 * 1024};
    setrlimit(RLIMIT_AS, &limit);
    run_on_config_thread([] {});
  };
  EXPECT_DEATH(without_room_for_a_stack(), "^unable to create thread with 8MiB stack: .+\n");
#endif
}

}  // namespace
}  // namespace tovik
