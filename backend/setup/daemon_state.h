#pragma once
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
enum class Phase : uint8_t { Idle = 0, Stopped = 5 };

// The background daemon's supervision state, behind one lock.
struct DaemonState {
  struct Slot {
    std::optional<platform::Child> child;
    std::optional<std::string> last_error;
    uint64_t generation = 0;
    uint32_t crashes = 0;
    uint32_t total_crashes = 0;
    Phase phase = Phase::Idle;
  };
  fw::Mutex<Slot> slot;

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
};

}  // namespace daemon_sv
