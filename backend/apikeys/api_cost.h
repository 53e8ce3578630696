// Provider spend: the refresh that keeps the spend cache fresh, sends budget
// alerts to the paired phones and switches an over-budget service's
// Anthropic keys off where the user allowed it.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "apikeys/api_err.h"
#include "apikeys/api_states.h"
#include "framework/app.h"

namespace api_cost {

inline constexpr uint64_t kStaleSecs = 300;
inline constexpr uint64_t kForcedStaleSecs = 30;

// Sends one alert to the phones: true when it went out (or no phone was
// there to hear it).
using Notify = std::function<bool(const std::string& title, const std::string& body)>;

inline constexpr std::chrono::seconds kLoopFirstWait{20};
inline constexpr std::chrono::seconds kLoopPause{900};

// Starts the background refresh: 20 s after start-up, then every 900 s.
void spawn_refresh_loop(fw::App& app);

// Fetches both providers when the cache is older than 300 s (30 s when
// forced), saves it, and acts on the budgets. Blocking: call it from a task.
ApiStatus refresh_if_stale(fw::App& app, ApiCostState& state, bool force);
// The same with the phones reached through `notify`.
ApiStatus refresh_with(ApiCostState& state, bool force, const Notify& notify);

#ifdef ZK_TEST_BUILD
namespace testing {
// Replaces the loop's waits until reset with an empty function; the
// replacement answers false to end the loop.
void set_loop_sleep(std::function<bool(std::chrono::seconds)> sleep);
}  // namespace testing
#endif

}  // namespace api_cost
