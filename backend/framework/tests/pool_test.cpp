#include "framework/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "framework/panic.h"

namespace {

// Waits for a result that only a deadlock would keep from coming; the bound
// is a hang guard, not a measure of speed.
template <class T>
bool arrives(std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

TEST(ThreadPool, JobsQueuedTogetherGetTheirOwnThreads) {
  fw::ThreadPool pool("test-pool", 0, 8);
  // One thread that has gone idle.
  std::promise<void> warm;
  pool.spawn([&] { warm.set_value(); });
  warm.get_future().wait();
  while (pool.thread_count() != 1) std::this_thread::yield();

  // Two jobs handed over at once, the first waiting for the second: the idle
  // thread can take only one of them.
  for (int round = 0; round < 50; ++round) {
    auto second_done = std::make_shared<std::promise<int>>();
    auto second = second_done->get_future().share();
    auto first_done = std::make_shared<std::promise<int>>();
    auto first = first_done->get_future();
    pool.spawn([first_done, second] { first_done->set_value(second.get() + 1); });
    pool.spawn([second_done] { second_done->set_value(41); });
    ASSERT_TRUE(arrives(first)) << "round " << round;
    EXPECT_EQ(first.get(), 42);
  }
  pool.shutdown();
}

TEST(ThreadPool, AThrowingJobIsAPanicAndThePoolGoesOn) {
  std::atomic<int> reported{0};
  fw::set_panic_hook([&](const fw::PanicInfo& p) {
    if (p.message == "job failed" && p.thread_name == "test-pool") ++reported;
  });
  {
    fw::ThreadPool pool("test-pool", 0, 2);
    pool.spawn([] { throw std::runtime_error("job failed"); });
    std::promise<void> after;
    pool.spawn([&] { after.set_value(); });
    auto f = after.get_future();
    ASSERT_TRUE(arrives(f));
    pool.shutdown();
  }
  fw::set_panic_hook(nullptr);
  EXPECT_EQ(reported.load(), 1);
}

TEST(RunBlocking, ResultOrTheException) {
  auto ok = fw::run_blocking([] { return 7; });
  EXPECT_EQ(ok.get(), 7);
  auto bad = fw::run_blocking([]() -> int { throw std::runtime_error("no"); });
  EXPECT_THROW(bad.get(), std::runtime_error);
}

}  // namespace
