// A mutex that remembers when a holder failed while holding it. Users decide
// what a poisoned lock means for them: fail with kPoisoned (or their own
// text), or recover the value with lock_ignore_poison().
#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "framework/result.h"

namespace fw {

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Mutex* m) : m_(m), lk_(m->mu_), entry_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept : m_(o.m_), lk_(std::move(o.lk_)), entry_(o.entry_) { o.m_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_ && lk_.owns_lock() && std::uncaught_exceptions() > entry_) m_->poisoned_.store(true);
    }
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }
    // Marks the lock poisoned on purpose (a holder that gives up half-way).
    void poison() { m_->poisoned_.store(true); }

   private:
    Mutex* m_;
    std::unique_lock<std::mutex> lk_;
    int entry_;
  };

  Mutex() = default;
  explicit Mutex(T v) : value_(std::move(v)) {}

  Result<Guard> lock(const char* poisoned_text = kPoisoned) {
    Guard g(this);
    if (poisoned_.load()) return err(poisoned_text);
    return Result<Guard>(std::move(g));
  }
  Guard lock_ignore_poison() { return Guard(this); }
  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace fw
