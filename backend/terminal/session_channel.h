// A bounded first-in-first-out channel between one sender and one receiver:
// a send waits while the channel is full, a receive reports the end once the
// sender is gone and everything queued has been taken. Either side's going
// away is seen by the other (send fails once the receiver is gone).
// Full means `capacity` values, or, with a byte limit, values whose size()
// add up to it (a value alone in the channel always fits).
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace terminal {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity, size_t byte_limit = 0) : capacity_(capacity), byte_limit_(byte_limit) {}

  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    std::unique_lock lk(mu_);
    const size_t size = bytes_of(value);
    not_full_.wait(lk, [&] {
      return receiver_gone_ || (queue_.size() < capacity_ && (queue_.empty() || bytes_ + size <= byte_limit_));
    });
    if (receiver_gone_) return false;
    bytes_ += size;
    queue_.push_back(std::move(value));
    lk.unlock();
    not_empty_.notify_one();
    return true;
  }
  // Waits for the next value; nothing once the sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return !queue_.empty() || sender_gone_; });
    return take(lk);
  }
  // Waits until `deadline` for the next value; nothing when none came or
  // the sender is gone and the queue is empty.
  template <class Clock, class Duration>
  std::optional<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lk(mu_);
    not_empty_.wait_until(lk, deadline, [&] { return !queue_.empty() || sender_gone_; });
    return take(lk);
  }
  // The next value if one is queued now; never waits.
  std::optional<T> try_recv() {
    std::unique_lock lk(mu_);
    return take(lk);
  }
  void close_sender() {
    std::lock_guard lk(mu_);
    sender_gone_ = true;
    not_empty_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lk(mu_);
    receiver_gone_ = true;
    queue_.clear();
    bytes_ = 0;
    not_full_.notify_all();
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return queue_.size();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lk) {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= bytes_of(v);
    lk.unlock();
    // The one sender may be waiting for room: it checks for itself.
    not_full_.notify_one();
    return v;
  }
  // Counted only with a byte limit (without one every value fits).
  size_t bytes_of(const T& v) const {
    if constexpr (requires { v.size(); }) {
      if (byte_limit_ > 0) return v.size();
    }
    return 0;
  }

  const size_t capacity_;
  const size_t byte_limit_;
  size_t bytes_ = 0;
  mutable std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace terminal
