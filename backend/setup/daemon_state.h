#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/lock.h"
#include "platform/process.h"

// The C library declares a function named daemon(), so the daemon module's
// namespace cannot carry that name; daemon_sv (supervisor) stands for it.
namespace daemon_sv {

// Where supervision stands; Stopped once the application has taken the
// child away for good (at exit).
enum class Phase : uint8_t { Idle = 0, Running = 1, Restarting = 2, Failed = 3, AuthFailed = 4, Stopped = 5 };

// The status record the front end reads; see snapshot().
struct DaemonStatus {
  bool is_running = false;
  bool is_healthy = false;
  uint32_t crashes = 0;
  uint32_t total_crashes = 0;
  uint64_t uptime_ms = 0;
  std::optional<uint32_t> pid;
  bool restart_exhausted = false;
  bool auth_failed = false;
  std::optional<std::string> last_error;
};

// The background daemon's supervision state, behind one lock.
struct DaemonState {
  struct Slot {
    std::optional<platform::Child> child;
    // The running daemon's pid and start; they stay when take_child() takes
    // the handle away.
    std::optional<uint32_t> pid;
    std::chrono::steady_clock::time_point started{};
    std::optional<std::string> last_error;
    uint64_t generation = 0;
    uint32_t crashes = 0;
    uint32_t total_crashes = 0;
    Phase phase = Phase::Idle;
  };
  fw::Mutex<Slot> slot;

  // Serialises launches: a manual restart and an automatic one after a
  // back-off never both start a daemon. Never taken while `slot` is held.
  std::mutex launch;
  // Watchers still running (tests wait for them to end).
  std::atomic<int> watchers{0};

  // Marks the daemon stopped, advances the generation (so a supervisor that
  // wakes up later knows its child is gone) and hands over the running
  // child, if any. A poisoned lock does not keep the child from being taken:
  // at exit an orphaned daemon is worse than a half-updated counter.
  std::optional<platform::Child> take_child() {
    auto s = slot.lock_ignore_poison();
    s->phase = Phase::Stopped;
    ++s->generation;
    std::optional<platform::Child> child = std::move(s->child);
    s->child.reset();
    return child;
  }

  // The status under the lock; a poisoned lock still answers.
  DaemonStatus snapshot() {
    auto s = slot.lock_ignore_poison();
    DaemonStatus st;
    const bool running = s->phase == Phase::Running;
    st.is_running = st.is_healthy = running;
    st.crashes = s->crashes;
    st.total_crashes = s->total_crashes;
    if (running && s->pid) {
      st.pid = s->pid;
      st.uptime_ms = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s->started).count());
    }
    st.restart_exhausted = s->phase == Phase::Failed;
    st.auth_failed = s->phase == Phase::AuthFailed;
    st.last_error = s->last_error;
    return st;
  }
};

}  // namespace daemon_sv
