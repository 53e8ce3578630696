// The runtime: a task pool for command tasks and long-lived loops that wait
// cheaply, and a blocking pool for child processes, file trees, network calls
// and dialogs. A task that throws is a panic: it is reported through the
// panic hook and ends that task only.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fw {

class ThreadPool {
 public:
  // Keeps `min_threads` alive and grows up to `max_threads` while every
  // thread is busy; idle extra threads end after `idle`.
  ThreadPool(std::string thread_name, size_t min_threads, size_t max_threads,
             std::chrono::milliseconds idle = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> job);
  // Waits for queued jobs to finish and stops the threads.
  void shutdown();
  size_t thread_count() const;

 private:
  void worker();
  std::string name_;
  size_t min_, max_;
  std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0, idle_threads_ = 0;
  bool stopping_ = false;
  std::condition_variable done_cv_;
};

ThreadPool& task_pool();
ThreadPool& blocking_pool();

inline void spawn(std::function<void()> job) { task_pool().spawn(std::move(job)); }
inline void spawn_blocking(std::function<void()> job) { blocking_pool().spawn(std::move(job)); }

// Runs `f` on the blocking pool and returns its future; a throwing `f` is a
// panic on that thread and the future then holds the exception.
template <class F>
auto run_blocking(F f) -> std::future<decltype(f())> {
  using R = decltype(f());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto fut = task->get_future();
  blocking_pool().spawn([task] { (*task)(); });
  return fut;
}

// A named thread whose body runs behind the panic boundary.
std::thread spawn_thread(std::string name, std::function<void()> body);

}  // namespace fw
