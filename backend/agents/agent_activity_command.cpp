// The agent_activity command: copies the tab list under the session lock and
// runs the cached collection (the command table runs it on the blocking pool).
#include <algorithm>

#include "agents/agent_activity.h"
#include "framework/command.h"
#include "framework/origin_guard.h"
#include "terminal/terminal_state.h"

namespace agent_activity {

namespace testing {
uint64_t collections();
void advance_clock(uint64_t ms);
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

fw::Result<fw::Json> agent_activity_body(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  auto a = cached_activity(tab_list(c.state<terminal::TerminalState>()));
  if (!a) return a.failure();
  return to_json(*a);
}

}  // namespace

void register_commands() {
  run::register_body("agent_activity", agent_activity_body);
#ifdef ZK_TEST_BUILD
  // How many collections ran so far; moves the cache's clock on, so tests
  // can tell a cached reply from a fresh one without waiting.
  run::register_test_command({"test_activity_hooks", run::RunMode::Sync, {{"advanceMs", run::ArgType::U64, true}}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               if (auto ms = c.opt_u64("advanceMs")) testing::advance_clock(*ms);
                               return fw::Json{{"collections", testing::collections()}};
                             });
#endif
}

}  // namespace agent_activity
