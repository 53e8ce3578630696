/*
 * Answers a list of panel ids with each panel's totals of session statistics, read from
 * transcripts within a time budget and kept in dot-profiles.json between calls. The command
 * handler first narrows the ids to tabs that have a shell through select_panels; run then loads
 * the store under a lock, scans each panel's current session, totals that panel's sessions and
 * saves the store. Panels reached after the deadline get their stored totals, marked pending. Test
 * builds can replace the clock behind now() with one that advances on every reading.
 */
#include "dots/dot_profiles.h"

#include <atomic>

#include "agents/transcript_paging.h"
#include "framework/command.h"
#include "framework/dirs.h"
#include "terminal/terminal_state.h"

namespace dot_profile::dot_profiles {

namespace {

#ifdef ZK_TEST_BUILD
// Test builds: every reading of the clock moves it on by this much.
std::atomic<int64_t> g_step_ms{0};
std::atomic<int64_t> g_fake_ms{0};
#endif

}  // namespace

Clock::time_point now() {
#ifdef ZK_TEST_BUILD
  if (int64_t step = g_step_ms.load(); step > 0) {
    // fetch_add answers the value before the step, so from a fresh start a step of 1000 gives the
    // readings 0, 1000 and 2000.
    int64_t at = g_fake_ms.fetch_add(step);
    return Clock::time_point(std::chrono::milliseconds(at));
  }
#endif
  return Clock::now();
}

std::vector<Kept> select_panels(terminal::TerminalState& state, const std::vector<std::string>& ids) {
  std::vector<Kept> kept;
  for (const auto& id : ids) {
    if (id.size() < 8 || id.size() > 200 || !id.starts_with("terminal")) continue;
    auto tab = state.shell_and_config("term:" + id);
    if (!tab || !tab->first) continue;
    kept.push_back({id, *tab->first, tab->second});
  }
  return kept;
}

fw::Result<fw::Json> run(const std::vector<Kept>& panels, const std::filesystem::path& store_path) {
  auto guard = LOCK.lock();
  if (!guard) return guard.failure();
  // Taken after the lock, so time spent waiting for another run does not use up the budget.
  const Clock::time_point deadline = now() + kBudget;
  Store store = load_store(store_path);
  fw::Json result = fw::Json::object();
  auto sum = [](const Panel& p, bool pending) {
    std::vector<const DotStats*> all;
    for (const auto& [sid, s] : p.sessions) all.push_back(&s.stats);
    return to_json(total(all, pending));
  };
  for (const Kept& k : panels) {
    if (now() >= deadline) {
      // Out of time: the kept totals go out as pending without a scan.
      result[k.panel_id] = sum(store.panels[k.panel_id], true);
      continue;
    }
    auto target = transcript::resolve_target("term:" + k.panel_id, k.shell_pid, k.config_dir);
    if (!target) {
      // find, unlike operator[], adds no entry; a panel with no target and nothing stored is left
      // out of the result.
      if (auto it = store.panels.find(k.panel_id); it != store.panels.end())
        result[k.panel_id] = sum(it->second, false);
      continue;
    }
    Session& s = open_session(store, k.panel_id, *target);
    bool pending = scan_session(s, target->path, deadline, now);
    result[k.panel_id] = sum(store.panels[k.panel_id], pending);
  }
  ZK_TRY(save_store(store, store_path));
  return result;
}

void register_commands() {
  using namespace run::rows;
  run::define({"dot_profiles", Blocking, {req("ids", T::StringList)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto ids = c.arg("ids").get<std::vector<std::string>>();
    auto panels = select_panels(c.state<terminal::TerminalState>(), ids);
    auto dir = fw::app_data_dir();
    if (!dir) return dir.failure();
    return run(panels, *dir / "dot-profiles.json");
  });
#ifdef ZK_TEST_BUILD
  // Test builds only: every reading of the budget's clock moves it on by
  // stepMs (0 gives the real clock back), and the sessions kept in memory
  // are forgotten as a restart would.
  run::register_test_command({"zk_test_dot_profiles",
                              run::RunMode::Sync,
                              {{"stepMs", run::ArgType::U64, true}, {"forget", run::ArgType::Bool, true}}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               if (auto v = c.opt_u64("stepMs")) g_step_ms = static_cast<int64_t>(*v);
                               if (c.opt_bool("forget").value_or(false)) forget_unwritable_for_test();
                               return fw::Json();
                             });
#endif
}

}  // namespace dot_profile::dot_profiles
