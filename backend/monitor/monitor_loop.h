// The monitor's collection runs: the snapshot with its cache, the run of
// every collector, the background cycle and the monitor commands.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/result.h"
#include "monitor/config.h"
#include "monitor/monitor_state.h"
#include "monitor/records.h"
#include "monitor/servers.h"
#include "monitor/supabase.h"

namespace monitor {

// What a run calls out to. The product uses the real collectors; test builds
// may put others in place (testing::set_runners).
struct Runners {
  std::function<WidgetOut(const Config&, uint64_t)> lightsail;
  std::function<std::vector<std::pair<ServerTarget, ProbeResult>>(const Config&)> servers_raw;
  std::function<WidgetOut(const Config&, uint64_t)> health;
  std::function<std::optional<std::string>()> read_token;
  std::function<SupabaseOut(const Config&, const std::optional<std::string>&, uint64_t)> supabase;
  std::function<WidgetOut(const Config&, uint64_t)> tls;
  std::function<WidgetOut(uint64_t)> audit;
  std::function<WidgetOut(const Thresholds&, bool, const std::vector<uint64_t>&, uint64_t)> memory;
  std::function<WidgetOut(uint64_t)> cost;
  // Ends orphaned MCP servers; how many were ended.
  std::function<size_t()> cleanup;
  // The time in whole seconds.
  std::function<uint64_t()> now;
  // Waits the given seconds; false ends the loop (only a test says so).
  std::function<bool(uint64_t)> sleep;
  // Hands one notification to the paired phones; an error text on failure.
  std::function<fw::Status(fw::App&, const std::string&, const std::string&)> notify;
  // How long a run waits for the keychain's answer.
  std::chrono::milliseconds token_wait{8000};
};
Runners default_runners();

inline constexpr uint64_t kSnapshotFresh = 60;
inline constexpr uint64_t kSnapshotFreshForced = 10;
inline constexpr uint64_t kCostFresh = 21600;
inline constexpr uint64_t kCostFreshForced = 600;
inline constexpr uint64_t kLoopFirstWait = 45;
inline constexpr uint64_t kLoopPause = 300;

// Reads monitor-config.json and monitor-state.json once per process.
void ensure_loaded(fw::App& app, MonitorState& state);
// The latest snapshot while it is young enough, else a new run; "internal"
// when a lock is broken.
fw::Result<Snapshot> snapshot_inner(fw::App& app, MonitorState& state, bool force);
// One run with its alert step; `generation` is the configuration generation
// the copy was taken at. The widgets come back unchanged.
std::vector<WidgetOut> run_collect(fw::App& app, MonitorState& state, const Config& config, bool force,
                                   uint64_t generation);
// The nine widgets: lightsail, servers, containers, health, supabase, tls,
// cost, audit, memory.
std::vector<WidgetOut> collect_all(fw::App& app, MonitorState& state, const Config& config, bool force);

// Starts the background cycle on the runtime and returns at once.
void spawn_loop(fw::App& app);
// One cycle's clean-up: runs unless a configuration turns it off, and records
// the times of the ended processes.
void loop_cleanup(MonitorState& state);

// monitor_config_apply's body: null, or the error text.
fw::Result<fw::Json> config_apply(fw::App& app, MonitorState& state, const fw::Json& value);
// monitor_defaults' body.
fw::Result<fw::Json> defaults();

void register_commands();

#ifdef ZK_TEST_BUILD
namespace testing {
// Replaces what runs call out to (default_runners() restores the real ones).
void set_runners(Runners r);
}  // namespace testing
#endif

}  // namespace monitor
