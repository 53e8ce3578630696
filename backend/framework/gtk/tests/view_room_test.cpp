// Senders (each busy tab's emitter) waiting for room in a view's queue: the
// delivery that makes room wakes one of them, and each one that goes wakes
// the next while room lasts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/gtk/impl.h"

using namespace fw::gtk;
using namespace std::chrono_literals;

namespace {

// Waits for `done` with a generous limit; false if it never came.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(ViewRoom, OneWakeUpLetsEveryWaitingSenderGoWhileRoomLasts) {
  for (int senders : {1, 2, 16}) {
    SCOPED_TRACE(senders);
    auto v = std::make_shared<View>();
    v->pending_bytes = kViewQueueLimit;  // full
    std::atomic<int> started{0}, through{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
      threads.emplace_back([&] {
        ++started;
        // Far longer than the test waits: only a wake-up lets a sender go.
        GtkHost::Impl::await_room(v, std::chrono::hours(1));
        ++through;
      });
    ASSERT_TRUE(wait_until([&] { return started.load() == senders; }));
    // What a finished delivery does: room opens, and one sender is woken.
    {
      std::lock_guard lk(v->mu);
      v->pending_bytes = 0;
    }
    v->room.notify_one();
    const bool all = wait_until([&] { return through.load() == senders; });
    if (!all) {
      // Let the stuck ones go so the threads can be joined.
      {
        std::lock_guard lk(v->mu);
        v->alive = false;
      }
      v->room.notify_all();
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(all) << through.load() << " of " << senders << " senders went";
  }
}
