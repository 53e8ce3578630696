// The processes under one process, answered often and cheaply. Reading every
// process's status file costs tens of microseconds each, so a full table of
// a busy machine takes many milliseconds; polling one terminal tab every few
// seconds does not need that. The tracker keeps every process's parent
// between snapshots and re-reads only what may have changed.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/lock.h"
#include "framework/result.h"
#include "platform/proc_table.h"

namespace platform {

class ProcessTracker {
 public:
  // After `idle` without a snapshot, or `max_age` after the last full read,
  // the next snapshot reads every process again; this bounds how long an
  // unnoticed change (a process id reused while nobody asked) can last.
  explicit ProcessTracker(std::filesystem::path proc_root = "/proc",
                          std::chrono::milliseconds idle = std::chrono::seconds(5),
                          std::chrono::milliseconds max_age = std::chrono::seconds(30));

  // A table holding every running process. Read fresh: the processes not seen
  // before, those whose parent has ended, and `root` with its ancestors and
  // all its descendants (so a child that has just exec'd shows its new name).
  // Other processes keep the parent and name read earlier. Fails like
  // read_process_table.
  fw::Result<ProcessTable> snapshot_around(uint32_t root);
  // The same for several roots at once (one pass over the running ids).
  fw::Result<ProcessTable> snapshot_around(const std::vector<uint32_t>& roots);

  // How many status files the last snapshot read (for tests and benchmarks).
  size_t last_reads() const;

 private:
  struct Entry {
    uint32_t ppid = 0;
    std::string name;
  };
  struct State {
    std::unordered_map<uint32_t, Entry> known;
    std::chrono::steady_clock::time_point last_full{}, last_snapshot{};
    size_t reads = 0;
  };
  static fw::Result<bool> refresh(State& s, int proc_fd, uint32_t pid);  // false when gone

  std::filesystem::path proc_root_;
  std::chrono::milliseconds idle_, max_age_;
  // A snapshot that failed half-way (a panic between two updates of the
  // cache) poisons the lock; the next one starts from an empty cache.
  mutable fw::Mutex<State> state_;
};

// The tracker of this machine's /proc, shared by all callers.
ProcessTracker& process_tracker();

}  // namespace platform
