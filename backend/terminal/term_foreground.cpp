#include "terminal/term_foreground.h"

#include <algorithm>

#include "framework/command.h"
#include "terminal/term_meta.h"

namespace terminal {

fw::Result<std::optional<term_meta::ForegroundAgent>> term_foreground(TerminalState& state, const std::string& id) {
  auto tab = state.shell_and_config(id);
  if (!tab) return fw::err(tab.error());
  auto [pid, config_dir] = std::move(tab.value());
  if (!pid) return std::optional<term_meta::ForegroundAgent>();
  return term_meta::foreground_agent(*pid, config_dir);
}

fw::Result<std::vector<std::optional<term_meta::ForegroundAgent>>> term_foregrounds(TerminalState& state,
                                                                                   const std::vector<std::string>& ids) {
  std::vector<std::pair<std::optional<uint32_t>, std::filesystem::path>> shells;
  shells.reserve(ids.size());
  for (const auto& id : ids) {
    auto tab = state.shell_and_config(id);
    if (!tab) return fw::err(tab.error());
    shells.push_back(std::move(tab.value()));
  }
  std::vector<std::optional<term_meta::ForegroundAgent>> out(ids.size());
  std::vector<uint32_t> roots;
  for (const auto& s : shells)
    if (s.first) roots.push_back(*s.first);
  if (roots.empty()) return out;
  // Asked every few seconds for every tab: read only around the shells.
  auto table = term_meta::process_table_around(roots);
  for (size_t i = 0; i < shells.size(); ++i)
    if (shells[i].first) out[i] = term_meta::foreground_agent_from_table(table, *shells[i].first, shells[i].second, true);
  return out;
}

void register_foreground_command() {
  using namespace run::rows;
  // Runs on the blocking pool (see the command table): the detection reads
  // /proc, session files and transcript tails, and may start sqlite3.
  run::define({"term_foreground", Blocking, {req("id", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto agent = term_foreground(c.state<TerminalState>(), c.str("id"));
    if (!agent) return fw::err(agent.error());
    if (!*agent) return fw::Json(nullptr);
    return term_meta::to_json(**agent);
  });
  // Several tabs in one call, read against one process table: the answer
  // maps every asked id to its record or null.
  run::define({"term_foregrounds", Blocking, {req("ids", T::StringList)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    std::vector<std::string> ids = c.arg("ids").get<std::vector<std::string>>();
    auto agents = term_foregrounds(c.state<TerminalState>(), ids);
    if (!agents) return fw::err(agents.error());
    fw::Json out = fw::Json::object();
    for (size_t i = 0; i < ids.size(); ++i) out[ids[i]] = (*agents)[i] ? term_meta::to_json(*(*agents)[i]) : fw::Json(nullptr);
    return out;
  });
}

}  // namespace terminal
