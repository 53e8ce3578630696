#include "terminal/term_foreground.h"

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
}

}  // namespace terminal
