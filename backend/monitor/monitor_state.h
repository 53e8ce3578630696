// The service monitor's state: the configuration in force, the latest
// snapshot, the alert keys, the caches a run keeps between runs, and the lock
// that keeps runs from overlapping.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/json.h"
#include "monitor/config.h"
#include "monitor/records.h"

namespace monitor {

// The result of one collection run and the answer of monitor_snapshot.
struct Snapshot {
  uint64_t generatedAt = 0;
  bool configured = false;
  bool enabled = false;
  std::vector<WidgetOut> widgets;
};
fw::Json to_json(const Snapshot& s);

// The cost widget kept between runs, with its collection time.
struct Cost {
  std::optional<WidgetOut> widget;
  uint64_t at = 0;
};

// A value behind its own lock. A body that throws while holding it marks the
// lock broken; every later use sees that and takes its fallback.
template <class T>
class Locked {
 public:
  // Runs f(value) under the lock; false (f not run) when the lock is broken.
  template <class F>
  bool with(F&& f) {
    std::lock_guard lk(mu_);
    if (broken_) return false;
    try {
      f(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }
  // A copy of the value, nothing when the lock is broken.
  std::optional<T> copy() {
    std::optional<T> out;
    with([&](T& v) { out = v; });
    return out;
  }
  // Replaces the value; false when the lock is broken.
  bool set(T v) {
    return with([&](T& cur) { cur = std::move(v); });
  }
  void break_for_test() {
    std::lock_guard lk(mu_);
    broken_ = true;
  }

 private:
  std::mutex mu_;
  T value_{};
  bool broken_ = false;
};

struct MonitorState {
  Locked<bool> loaded;
  Locked<std::optional<Config>> config;
  Locked<std::optional<Snapshot>> snapshot;
  Locked<std::set<std::string>> active;
  Locked<std::map<std::string, uint64_t>> restarts;
  Locked<std::optional<std::string>> supabase_token;
  Locked<Cost> cost;
  Locked<std::vector<uint64_t>> cleanups;
  // Held for a whole collection run.
  std::mutex run_lock;
  // Moves each time a configuration is put in force. A run that sees it move
  // while it collected stores and sends nothing.
  std::atomic<uint64_t> config_generation{0};
};

}  // namespace monitor
