#include "framework/pool.h"

#include <algorithm>

#include "framework/panic.h"

namespace fw {

ThreadPool::ThreadPool(std::string thread_name, size_t min_threads, size_t max_threads,
                       std::chrono::milliseconds idle)
    : name_(std::move(thread_name)), min_(min_threads), max_(std::max(min_threads, max_threads)), idle_(idle) {}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::spawn(std::function<void()> job) {
  std::unique_lock lk(mu_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  // An idle thread counts as idle until it wakes and takes a job, so several
  // jobs queued at once could all be promised to the same sleeper while a
  // busy thread waits for one of them. Each queued job needs a thread of its
  // own that is idle now, else a new one.
  if (queue_.size() > idle_threads_ && threads_ < max_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  } else {
    cv_.notify_one();
  }
}

void ThreadPool::worker() {
  set_thread_name(name_);
  std::unique_lock lk(mu_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_threads_;
      bool woke = cv_.wait_for(lk, idle_, [&] { return !queue_.empty() || stopping_; });
      --idle_threads_;
      if (!woke && queue_.empty() && threads_ > min_) {
        --threads_;
        done_cv_.notify_all();
        return;
      }
    }
    if (queue_.empty() && stopping_) break;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    catch_panic(job);
    lk.lock();
  }
  --threads_;
  done_cv_.notify_all();
}

void ThreadPool::shutdown() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lk, [&] { return threads_ == 0; });
}

size_t ThreadPool::thread_count() const {
  std::lock_guard lk(mu_);
  return threads_;
}

// Never destroyed: detached workers may still run while static objects are
// torn down at exit.
ThreadPool& task_pool() {
  static ThreadPool* p = new ThreadPool("zk-task", 0, std::max(4u, std::thread::hardware_concurrency()));
  return *p;
}

ThreadPool& blocking_pool() {
  static ThreadPool* p = new ThreadPool("zk-blocking", 0, 512);
  return *p;
}

std::thread spawn_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_thread_name(name);
    catch_panic(body);
  });
}

}  // namespace fw
