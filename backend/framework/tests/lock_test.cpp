#include "framework/lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/panic.h"
#include "framework/pool.h"

namespace {

TEST(Mutex, AHolderThatThrowsPoisonsTheLock) {
  fw::Mutex<std::vector<int>> m;
  {
    auto g = m.lock();
    ASSERT_TRUE(g.ok());
    (*g)->push_back(1);
  }
  EXPECT_FALSE(m.is_poisoned());

  // A panic on another thread while it holds the lock.
  fw::spawn_thread("holder", [&] {
    auto g = m.lock();
    (*g)->push_back(2);
    throw std::runtime_error("holder failed half-way");
  }).join();

  EXPECT_TRUE(m.is_poisoned());
  auto again = m.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(m.lock("hot operation poisoned").error(), "hot operation poisoned");
  // Users that can recover still reach the value, as the holder left it.
  EXPECT_EQ(*m.lock_ignore_poison(), (std::vector<int>{1, 2}));
  // A failed lock() released the mutex: this would deadlock otherwise.
  EXPECT_FALSE(m.lock().ok());
}

TEST(Mutex, ThrowingWithoutTheLockOrAfterReleaseLeavesItClean) {
  fw::Mutex<int> m;
  try {
    { auto g = m.lock(); }
    throw std::runtime_error("after release");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(m.is_poisoned());

  // Taking the lock while another exception is already unwinding (from a
  // destructor) and releasing it normally does not poison it either.
  struct UsesLockOnUnwind {
    fw::Mutex<int>& m;
    ~UsesLockOnUnwind() {
      auto g = m.lock();
      if (g.ok()) **g += 1;
    }
  };
  try {
    UsesLockOnUnwind u{m};
    throw std::runtime_error("unwinding");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock_ignore_poison(), 1);
}

TEST(Mutex, ExplicitPoisonAndClear) {
  fw::Mutex<int> m(5);
  {
    auto g = m.lock();
    g->poison();
  }
  EXPECT_FALSE(m.lock().ok());
  m.clear_poison();
  ASSERT_TRUE(m.lock().ok());
  auto g = m.lock();
  EXPECT_EQ(**g, 5);
}

}  // namespace
