// The dot_profiles command: each asked panel's figures, brought up to date
// from its agent's transcript within a two-second budget per call.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "dots/dot_store.h"
#include "framework/json.h"
#include "framework/lock.h"

namespace terminal {
struct TerminalState;
}

namespace dot_profile {
namespace dot_profiles {

// Whole calls take turns: load, scan and save never interleave.
inline fw::Mutex<int> LOCK;

inline constexpr std::chrono::milliseconds kBudget{2000};

// The monotonic clock of the budget (a test build can make every reading
// move it on).
Clock::time_point now();

struct Kept {
  std::string panel_id;
  uint32_t shell_pid;
  std::filesystem::path config_dir;
};

// The asked ids that name an open terminal panel with a shell, in order.
std::vector<Kept> select_panels(terminal::TerminalState& state, const std::vector<std::string>& ids);

// Steps under the lock: load, per panel resolve and scan, save. The failure
// is the lock's, or the store's when it cannot be saved.
fw::Result<fw::Json> run(const std::vector<Kept>& panels, const std::filesystem::path& store_path);

void register_commands();

}  // namespace dot_profiles
}  // namespace dot_profile
