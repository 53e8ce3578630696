// The models the Antigravity CLI offers (`agy models`), kept for ten minutes.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"

namespace agy_models {

struct AgyModel {
  std::string id;
  std::string label;
  bool operator==(const AgyModel&) const = default;
};
fw::Json to_json(const AgyModel& m);

// The models of the CLI's output: "<id>\t<label>" lines, first id wins.
std::vector<AgyModel> parse(std::string_view text);

// `agy models` with PATH and HOME only; its output on exit status 0 within
// `limit`, nothing otherwise (a CLI still running then is killed).
std::optional<std::string> run_models(std::chrono::milliseconds limit = std::chrono::seconds(10));

// The cached list when loaded less than 600 s ago, else a fresh run; only a
// non-empty list is cached. Never fails: a missing or failing CLI gives [].
std::vector<AgyModel> load();

#ifdef ZK_TEST_BUILD
// Test hooks: the clock the cache reads, the CLI's time limit, and emptying
// the cache.
void set_test_clock(std::function<std::chrono::steady_clock::time_point()> clock);
void set_test_limit(std::chrono::milliseconds limit);
void clear_cache();
#endif

}  // namespace agy_models
