// The agent_activity command: copies the tab list under the session lock and
// runs the cached collection (the command table runs it on the blocking pool).
#include <algorithm>
#include <atomic>
#include <chrono>

#include "agents/agent_activity.h"
#include "framework/command.h"
#include "terminal/terminal_state.h"

namespace agent_activity {

namespace testing {
uint64_t collections();
void advance_clock(uint64_t ms);
void set_store_query_deadline(uint64_t ms);
}  // namespace testing

namespace {

// A poisoned session lock reads as no tabs: the panel still shows the
// worker jobs.
std::vector<TabEntry> tab_list(terminal::TerminalState& state) {
  std::vector<TabEntry> tabs;
  auto g = state.sessions.lock();
  if (!g) return tabs;
  for (const auto& [id, s] : *g.value())
    if (s) tabs.push_back(TabEntry{id, s->pid, s->claude_config_dir, s->cwd});
  std::sort(tabs.begin(), tabs.end(), [](const TabEntry& a, const TabEntry& b) { return a.id < b.id; });
  return tabs;
}

// How long the last call took inside the back end (tab list, collection or
// cache, JSON), for the benchmark to tell it from the harness's round trip.
std::atomic<uint64_t> g_last_call_us{0};

fw::Result<fw::Json> agent_activity_body(run::Call& c) {
  auto start = std::chrono::steady_clock::now();
  auto a = cached_activity(tab_list(c.state<terminal::TerminalState>()));
  if (!a) return a.failure();
  fw::Json out = std::move(a.value());
  g_last_call_us.store(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
  return out;
}

}  // namespace

void register_commands() {
  using namespace run::rows;
  run::define({"agent_activity", Blocking, {}}, agent_activity_body);
#ifdef ZK_TEST_BUILD
  // How many collections ran so far; moves the cache's clock on, so tests
  // can tell a cached reply from a fresh one without waiting.
  // `storeQueryMs` gives the job store's query more time than its 2 s, for
  // tests of large stores on a machine busy with other suites.
  run::register_test_command({"test_activity_hooks", run::RunMode::Sync,
                              {{"advanceMs", run::ArgType::U64, true}, {"storeQueryMs", run::ArgType::U64, true}}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               if (auto ms = c.opt_u64("advanceMs")) testing::advance_clock(*ms);
                               if (auto ms = c.opt_u64("storeQueryMs")) testing::set_store_query_deadline(*ms);
                               return fw::Json{{"collections", testing::collections()}, {"lastCallUs", g_last_call_us.load()}};
                             });
#endif
}

}  // namespace agent_activity
